// Draws the program icon, a five-pin MIDI socket: one 32x32 image in the 16
// standard colours with a transparency mask, written as a .ico file (for the
// resources) or an .xpm file (for Linux desktops). The .ico in this folder is
// this program's output; rebuild it with
//   c++ -std=c++20 draw_icon.cpp -o draw_icon && ./draw_icon program.ico
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

// Indices into the standard 16-colour palette below.
enum Colour : std::uint8_t { Black = 0, Navy = 4, Silver = 7, Grey = 8, Yellow = 11, White = 15 };

constexpr std::uint8_t kPalette[16][3] = {  // red, green, blue
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

struct Pixel {
    std::uint8_t colour = Black;
    bool transparent = true;
};

using Image = std::vector<std::vector<Pixel>>;  // [y][x], top row first

void Paint(Image& image, double cx, double cy, double radius, Colour colour)
{
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius) image[y][x] = {colour, false};
}

Image Draw()
{
    Image image(kSize, std::vector<Pixel>(kSize));
    const double c = kSize / 2.0;
    Paint(image, c, c, 15.8, Black);   // outline
    Paint(image, c, c, 14.8, Silver);  // metal shell
    Paint(image, c, c, 12.8, Grey);
    Paint(image, c, c, 11.8, Navy);    // socket face
    // Five pins on a half circle, as on a MIDI socket, and the key notch below.
    for (int pin = 0; pin < 5; ++pin) {
        const double angle = std::numbers::pi * (1.0 + pin / 4.0);
        Paint(image, c + 7.5 * std::cos(angle), c + 2.0 + 7.5 * std::sin(angle), 1.7, Yellow);
    }
    Paint(image, c, c + 2.0, 1.7, Yellow);
    for (int y = 26; y < 29; ++y)
        for (int x = 14; x < 18; ++x) image[y][x] = {White, false};
    return image;
}

void Put16(std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}

void Put32(std::vector<std::uint8_t>& out, unsigned value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::vector<std::uint8_t> Encode(const Image& image)
{
    constexpr unsigned kHeader = 40, kColours = 16 * 4, kXorRow = kSize / 2, kAndRow = 4;
    constexpr unsigned kBytes = kHeader + kColours + kSize * (kXorRow + kAndRow);
    std::vector<std::uint8_t> out;
    // Icon directory with one entry.
    Put16(out, 0), Put16(out, 1), Put16(out, 1);
    out.insert(out.end(), {kSize, kSize, 16, 0});
    Put16(out, 1), Put16(out, 4), Put32(out, kBytes), Put32(out, 22);
    // The image: a bitmap header whose height counts the colour rows and the mask rows.
    Put32(out, kHeader), Put32(out, kSize), Put32(out, 2 * kSize);
    Put16(out, 1), Put16(out, 4);
    Put32(out, 0), Put32(out, kSize * (kXorRow + kAndRow)), Put32(out, 0), Put32(out, 0), Put32(out, 0), Put32(out, 0);
    for (const auto& rgb : kPalette) out.insert(out.end(), {rgb[2], rgb[1], rgb[0], 0});
    // Rows bottom up: colour indices two to a byte, then the mask, one bit a pixel (1 = transparent).
    for (int y = kSize - 1; y >= 0; --y)
        for (int x = 0; x < kSize; x += 2) out.push_back(std::uint8_t(image[y][x].colour << 4 | image[y][x + 1].colour));
    for (int y = kSize - 1; y >= 0; --y)
        for (int x = 0; x < kSize; x += 8) {
            std::uint8_t bits = 0;
            for (int b = 0; b < 8; ++b) bits |= std::uint8_t(image[y][x + b].transparent ? 0x80 >> b : 0);
            out.push_back(bits);
        }
    return out;
}

std::vector<std::uint8_t> EncodeXpm(const Image& image)
{
    // One character a colour index, a blank for a transparent pixel.
    std::string text = "/* XPM */\nstatic const char* midi_router[] = {\n\"32 32 17 1\",\n\"  c None\",\n";
    char line[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, "\"%c c #%02X%02X%02X\",\n", 'a' + i, kPalette[i][0], kPalette[i][1],
                      kPalette[i][2]);
        text += line;
    }
    for (int y = 0; y < kSize; ++y) {
        text += '"';
        for (int x = 0; x < kSize; ++x) text += image[y][x].transparent ? ' ' : char('a' + image[y][x].colour);
        text += y + 1 < kSize ? "\",\n" : "\"\n};\n";
    }
    return {text.begin(), text.end()};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ico|OUTPUT.xpm\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const bool xpm = name.size() > 4 && name.compare(name.size() - 4, 4, ".xpm") == 0;
    const std::vector<std::uint8_t> bytes = xpm ? EncodeXpm(Draw()) : Encode(Draw());
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
