#include "driver.h"
namespace winmm {
std::unique_ptr<Driver> MakeAlsaDriver() { return nullptr; }
}
