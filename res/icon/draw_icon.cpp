// Draws the program icon, a five-pin MIDI socket, from one description:
//   draw_icon OUTPUT.ico         32x32 in the 16 standard colours with a
//                                transparency mask, for the resources
//   draw_icon OUTPUT.ico SIZE    the same with a SIZE x SIZE PNG image beside it
//   draw_icon OUTPUT.png SIZE    SIZE x SIZE, smooth edges, for Linux desktops
//   draw_icon OUTPUT.svg         the same shapes as a scalable drawing
// The .ico in this folder is this program's output; rebuild it with
//   c++ -std=c++20 draw_icon.cpp -lz -o draw_icon && ./draw_icon program.ico
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;  // the units of the description, and the .ico's pixels

// Indices into the standard 16-colour palette below.
enum Colour : std::uint8_t { Black = 0, Navy = 4, Silver = 7, Grey = 8, Yellow = 11, White = 15 };

constexpr std::uint8_t kPalette[16][3] = {  // red, green, blue
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

// A disc, or (radius 0) the rectangle from x, y to x2, y2; later shapes cover earlier ones.
struct Shape {
    double x, y, radius, x2, y2;
    Colour colour;

    bool Covers(double px, double py) const
    {
        if (radius > 0) return std::hypot(px - x, py - y) <= radius;
        return px >= x && px < x2 && py >= y && py < y2;
    }
};

std::vector<Shape> Describe()
{
    const double c = kSize / 2.0;
    auto disc = [](double x, double y, double radius, Colour colour) { return Shape{x, y, radius, 0, 0, colour}; };
    std::vector<Shape> shapes = {
        disc(c, c, 15.8, Black),   // outline
        disc(c, c, 14.8, Silver),  // metal shell
        disc(c, c, 12.8, Grey),
        disc(c, c, 11.8, Navy),    // socket face
    };
    // Five pins on a half circle, as on a MIDI socket, and the key notch below.
    for (int pin = 0; pin < 5; ++pin) {
        const double angle = std::numbers::pi * (1.0 + pin / 4.0);
        shapes.push_back(disc(c + 7.5 * std::cos(angle), c + 2.0 + 7.5 * std::sin(angle), 1.7, Yellow));
    }
    shapes.push_back(disc(c, c + 2.0, 1.7, Yellow));
    shapes.push_back({14, 26, 0, 18, 29, White});
    return shapes;
}

// The colour at a point of the description; -1 where nothing covers it.
int ColourAt(const std::vector<Shape>& shapes, double x, double y)
{
    int colour = -1;
    for (const Shape& shape : shapes)
        if (shape.Covers(x, y)) colour = shape.colour;
    return colour;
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

// One pixel a unit, sampled at its centre: the 16-colour image with its mask.
std::vector<std::uint8_t> EncodeIco(const std::vector<Shape>& shapes)
{
    constexpr unsigned kHeader = 40, kColours = 16 * 4, kXorRow = kSize / 2, kAndRow = 4;
    constexpr unsigned kBytes = kHeader + kColours + kSize * (kXorRow + kAndRow);
    auto at = [&](int x, int y) { return ColourAt(shapes, x + 0.5, y + 0.5); };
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
    // Rows bottom up: colour indices two to a byte (transparent ones black),
    // then the mask, one bit a pixel (1 = transparent).
    auto index = [&](int x, int y) { return std::uint8_t(std::max(at(x, y), 0)); };
    for (int y = kSize - 1; y >= 0; --y)
        for (int x = 0; x < kSize; x += 2) out.push_back(std::uint8_t(index(x, y) << 4 | index(x + 1, y)));
    for (int y = kSize - 1; y >= 0; --y)
        for (int x = 0; x < kSize; x += 8) {
            std::uint8_t bits = 0;
            for (int b = 0; b < 8; ++b) bits |= std::uint8_t(at(x + b, y) < 0 ? 0x80 >> b : 0);
            out.push_back(bits);
        }
    return out;
}

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Each pixel is the average of 8 x 8 samples: edges come out smooth at any size.
std::vector<std::uint8_t> EncodePng(const std::vector<Shape>& shapes, int size)
{
    constexpr int kSamples = 8;
    const double unit = double(kSize) / size;
    std::vector<std::uint8_t> rows;  // each row: filter type 0, then RGBA pixels
    for (int y = 0; y < size; ++y) {
        rows.push_back(0);
        for (int x = 0; x < size; ++x) {
            std::array<unsigned, 3> sum{};
            unsigned covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const int colour = ColourAt(shapes, (x + (sx + 0.5) / kSamples) * unit,
                                                (y + (sy + 0.5) / kSamples) * unit);
                    if (colour < 0) continue;
                    ++covered;
                    for (int i = 0; i < 3; ++i) sum[i] += kPalette[colour][i];
                }
            for (int i = 0; i < 3; ++i) rows.push_back(std::uint8_t(covered ? (sum[i] + covered / 2) / covered : 0));
            rows.push_back(std::uint8_t((covered * 255 + kSamples * kSamples / 2) / (kSamples * kSamples)));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK) return {};
    packed.resize(packedSize);

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBig32(header, static_cast<std::uint32_t>(size));
    PutBig32(header, static_cast<std::uint32_t>(size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, deflate, no interlace
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return out;
}

// The 16-colour icon with a smooth PNG image of SIZE pixels beside it, which
// high-DPI screens take instead of enlarging the 32 x 32 one.
std::vector<std::uint8_t> EncodeIcoWithPng(const std::vector<Shape>& shapes, int size)
{
    const std::vector<std::uint8_t> small = EncodeIco(shapes);
    const std::vector<std::uint8_t> png = EncodePng(shapes, size);
    if (png.empty()) return {};
    constexpr std::size_t kDirectory = 6, kEntry = 16;
    const std::vector<std::uint8_t> smallImage(small.begin() + kDirectory + kEntry, small.end());
    std::vector<std::uint8_t> out;
    Put16(out, 0), Put16(out, 1), Put16(out, 2);
    out.insert(out.end(), small.begin() + kDirectory, small.begin() + kDirectory + 12);
    Put32(out, static_cast<std::uint32_t>(kDirectory + 2 * kEntry));
    out.insert(out.end(), {std::uint8_t(size % 256), std::uint8_t(size % 256), 0, 0});  // 0 stands for 256
    Put16(out, 1), Put16(out, 32), Put32(out, static_cast<std::uint32_t>(png.size()));
    Put32(out, static_cast<std::uint32_t>(kDirectory + 2 * kEntry + smallImage.size()));
    out.insert(out.end(), smallImage.begin(), smallImage.end());
    out.insert(out.end(), png.begin(), png.end());
    return out;
}

std::vector<std::uint8_t> EncodeSvg(const std::vector<Shape>& shapes)
{
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n";
    char line[160];
    for (const Shape& shape : shapes) {
        const auto& rgb = kPalette[shape.colour];
        if (shape.radius > 0)
            std::snprintf(line, sizeof line, "  <circle cx=\"%.3f\" cy=\"%.3f\" r=\"%.3f\" fill=\"#%02X%02X%02X\"/>\n",
                          shape.x, shape.y, shape.radius, rgb[0], rgb[1], rgb[2]);
        else
            std::snprintf(line, sizeof line,
                          "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"#%02X%02X%02X\"/>\n", shape.x,
                          shape.y, shape.x2 - shape.x, shape.y2 - shape.y, rgb[0], rgb[1], rgb[2]);
        text += line;
    }
    text += "</svg>\n";
    return {text.begin(), text.end()};
}

bool EndsWith(const std::string& name, const char* ending)
{
    const std::string end = ending;
    return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

int Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s OUTPUT.ico [PNG-SIZE] | OUTPUT.svg | OUTPUT.png SIZE\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage(argv[0]);
    const std::string name = argv[1];
    const std::vector<Shape> shapes = Describe();
    std::vector<std::uint8_t> bytes;
    if (EndsWith(name, ".png") && argc == 3) {
        const int size = std::atoi(argv[2]);
        if (size < 1 || size > 1024) return Usage(argv[0]);
        bytes = EncodePng(shapes, size);
    } else if (EndsWith(name, ".ico") && argc == 3) {
        const int size = std::atoi(argv[2]);
        if (size < 33 || size > 256) return Usage(argv[0]);
        bytes = EncodeIcoWithPng(shapes, size);
    } else if (EndsWith(name, ".svg") && argc == 2) {
        bytes = EncodeSvg(shapes);
    } else if (EndsWith(name, ".ico") && argc == 2) {
        bytes = EncodeIco(shapes);
    } else {
        return Usage(argv[0]);
    }
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: the image could not be compressed\n", argv[1]);
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
