/*
 * Looks up entries in the embedded compiled resources and decodes dialog templates, string tables
 * and icon groups into values the rest of the program can use. FindResource walks the entries from
 * the start on every call and returns a view of the matching data, with no index or cache kept
 * between calls. The string and icon functions call it themselves, while ParseDialogTemplate is
 * handed its bytes. All decoding goes through Reader, whose failure flag, once set, stays set, so
 * callers can read several fields and test for truncation afterwards.
 */
#include "resources.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "embedded_resources.h"

namespace user32 {

namespace {

// Little-endian reads with bounds checks; a read past the end marks the
// reader failed and yields zeros.
class Reader {
public:
    explicit Reader(Bytes data) : data_(data) {}

    bool Failed() const { return failed_; }
    std::size_t Offset() const { return offset_; }
    // Moves without a bounds check and does not clear a failure; a position past the end is caught
    // by the next read that needs bytes.
    void Seek(std::size_t offset) { offset_ = offset; }
    void AlignTo4() { offset_ = (offset_ + 3) & ~std::size_t{3}; }

    // Bytes 34 12 read with size 2 give 0x1234. The size must not exceed 4, since the result holds
    // 32 bits.
    std::uint32_t Read(std::size_t size)
    {
        if (offset_ + size > data_.size()) {
            failed_ = true;
            offset_ = data_.size();
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t(data_[offset_ + i]) << (8 * i);
        offset_ += size;
        return value;
    }
    WORD Word() { return static_cast<WORD>(Read(2)); }
    DWORD Dword() { return Read(4); }
    // The cast restores the sign: 0xFFFF becomes -1, so coordinates left of or above the origin
    // survive.
    short Short() { return static_cast<short>(Word()); }

    // Reads up to a zero unit, which is consumed but not stored. A failed read also yields zero,
    // so an unterminated string ends at the end of the data with the reader failed.
    std::u16string String()
    {
        std::u16string text;
        while (!failed_)
            if (const char16_t c = Word()) text.push_back(c);
            else break;
        return text;
    }

    // A number (0xFFFF then the number), a string, or nothing (0).
    struct NameOrNumber {
        // An int, so that -1 can mean "no number" beside the full WORD range of 0 to 65535.
        int number = -1;
        std::u16string name;
    };
    NameOrNumber NameOrOrdinal()
    {
        const WORD first = Word();
        if (first == 0xFFFF) return {Word(), {}};
        if (first == 0) return {};
        // The unit already read to tell the cases apart is the first character of the name, so it
        // is put back in front of the rest.
        std::u16string text(1, static_cast<char16_t>(first));
        text += String();
        return {-1, text};
    }

    // Returns a view into the reader's data, not a copy. On failure the offset stays where it was,
    // unlike in Read.
    Bytes Slice(std::size_t size)
    {
        if (offset_ + size > data_.size()) {
            failed_ = true;
            return {};
        }
        Bytes slice = data_.subspan(offset_, size);
        offset_ += size;
        return slice;
    }

private:
    Bytes data_;
    std::size_t offset_ = 0;
    bool failed_ = false;
};

bool SameName(const Reader::NameOrNumber& entry, LPCSTR name)
{
    // A name made by MAKEINTRESOURCE is a number in a pointer's place and must not be
    // dereferenced, so this test comes before any use of it as text. Entries with a text name hold
    // -1 and cannot match.
    if (IS_INTRESOURCE(name)) return entry.number == static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    if (entry.number >= 0) return false;
    return QString::fromStdU16String(entry.name).compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0;
}

std::string ClassName(const Reader::NameOrNumber& entry)
{
    switch (entry.number) {
    case 0x80: return "Button";
    case 0x81: return "Edit";
    case 0x82: return "Static";
    case 0x83: return "ListBox";
    case 0x84: return "ScrollBar";
    case 0x85: return "ComboBox";
    default: break;
    }
    // Class names compare without case; keep one spelling of the known ones.
    const std::string name = Utf8(entry.name);
    // A template that spells the class "BUTTON" yields "Button", so callers can compare the result
    // exactly. Other names pass through as written.
    for (const char* known : {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"})
        if (QString::fromUtf8(name).compare(QString::fromLatin1(known), Qt::CaseInsensitive) == 0) return known;
    return name;
}

}  // namespace

std::string Utf8(const std::u16string& text)
{
    return QString::fromStdU16String(text).toStdString();
}

std::optional<Bytes> FindResource(WORD type, LPCSTR name)
{
    // Entries: data size, header size, type, name, then fixed fields; data
    // follows the header, each entry padded to four bytes.
    Reader reader(EmbeddedResources());
    while (!reader.Failed()) {
        const std::size_t start = reader.Offset();
        const DWORD dataSize = reader.Dword();
        const DWORD headerSize = reader.Dword();
        // A header covers at least its own two size fields. Refusing less also guarantees that
        // each pass moves forward, so the loop ends.
        if (reader.Failed() || headerSize < 8) break;
        const Reader::NameOrNumber entryType = reader.NameOrOrdinal();
        const Reader::NameOrNumber entryName = reader.NameOrOrdinal();
        // Jumps by the declared header size, which skips the fixed fields and any padding after
        // the names. An entry at 0 with a 32-byte header and 10 bytes of data has its data at 32
        // to 41, and the next entry starts at 44.
        reader.Seek(start + headerSize);
        const Bytes data = reader.Slice(dataSize);
        reader.AlignTo4();
        if (reader.Failed()) break;
        if (entryType.number == type && SameName(entryName, name)) return data;
    }
    return std::nullopt;
}

std::optional<DialogTemplate> ParseDialogTemplate(Bytes data)
{
    Reader reader(data);
    DialogTemplate dialog;
    // The second word is read only if the first is 1. A plain template has no such signature and
    // begins directly with its style, hence the return to offset 0 below.
    const bool extended = reader.Word() == 1 && reader.Word() == 0xFFFF;
    if (extended) {
        reader.Dword();  // help id
        dialog.exStyle = reader.Dword();
        dialog.style = reader.Dword();
    } else {
        reader.Seek(0);
        dialog.style = reader.Dword();
        dialog.exStyle = reader.Dword();
    }
    const WORD count = reader.Word();
    // The template stores position and then size, so right and bottom receive the width and
    // height, not the far edges.
    dialog.units.left = reader.Short();
    dialog.units.top = reader.Short();
    dialog.units.right = reader.Short();
    dialog.units.bottom = reader.Short();
    // Both fields vary in length and must be read to reach the title, even though their values are
    // dropped.
    reader.NameOrOrdinal();  // menu: dialogs here have none
    reader.NameOrOrdinal();  // class: the standard dialog class
    dialog.title = Utf8(reader.String());
    // The font fields are present only under these style bits; reading them otherwise would
    // consume the start of the first item.
    if (dialog.style & (DS_SETFONT | DS_FIXEDSYS)) {
        dialog.pointSize = reader.Word();
        if (extended) reader.Read(4);  // weight, italic, character set
        dialog.font = Utf8(reader.String());
    }
    for (WORD i = 0; i < count && !reader.Failed(); ++i) {
        // Items start on four-byte boundaries counted from the start of the template, and the
        // texts before them can end at any even offset.
        reader.AlignTo4();
        DialogItem item;
        if (extended) {
            reader.Dword();  // help id
            item.exStyle = reader.Dword();
            item.style = reader.Dword();
        } else {
            item.style = reader.Dword();
            item.exStyle = reader.Dword();
        }
        item.units.left = reader.Short();
        item.units.top = reader.Short();
        item.units.right = reader.Short();
        item.units.bottom = reader.Short();
        // Extended templates store 32-bit ids and plain ones 16-bit. Sign extension makes a plain
        // 0xFFFF come out as -1, the same as an extended 0xFFFFFFFF.
        item.id = extended ? static_cast<int>(reader.Dword()) : static_cast<short>(reader.Word());
        item.className = ClassName(reader.NameOrOrdinal());
        const Reader::NameOrNumber text = reader.NameOrOrdinal();
        item.textOrdinal = text.number;
        item.text = Utf8(text.name);
        reader.Slice(reader.Word());  // creation data
        dialog.items.push_back(std::move(item));
    }
    // One check covers every read above: a truncated template gives no dialog at all rather than
    // one filled with zeros.
    if (reader.Failed()) return std::nullopt;
    return dialog;
}

std::optional<std::string> FindString(UINT id)
{
    // Sixteen strings a block, each a length and that many UTF-16 units.
    const std::optional<Bytes> block = FindResource(kTypeString, MAKEINTRESOURCE((id >> 4) + 1));
    if (!block) return std::nullopt;
    Reader reader(*block);
    for (UINT index = 0; index < 16 && !reader.Failed(); ++index) {
        const WORD length = reader.Word();
        std::u16string text;
        // Earlier strings must be read too, because their lengths decide where the wanted one
        // starts.
        for (WORD i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(reader.Word()));
        if (index == (id & 15)) {
            // An unused slot in a block has length 0, so an empty string is reported as not found.
            if (reader.Failed() || length == 0) return std::nullopt;
            return Utf8(text);
        }
    }
    return std::nullopt;
}

// Each result is a complete image file in memory, owning its bytes. A missing group, a truncated
// one or a single missing image makes the whole result empty.
std::vector<std::vector<unsigned char>> IconImages(LPCSTR name)
{
    // The group lists its images (14 bytes each, the image's resource number last).
    const std::optional<Bytes> group = FindResource(kTypeGroupIcon, name);
    if (!group) return {};
    Reader reader(*group);
    reader.Word();
    reader.Word();
    const WORD count = reader.Word();
    std::vector<std::vector<unsigned char>> images;
    for (WORD i = 0; i < count; ++i) {
        const Bytes header = reader.Slice(12);
        const WORD id = reader.Word();
        if (reader.Failed() || header.size() < 12) return {};
        const std::optional<Bytes> image = FindResource(kTypeIcon, MAKEINTRESOURCE(id));
        if (!image) return {};
        static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G'};
        // A PNG image is already a complete file and is copied unchanged; other images lack the
        // file header added below.
        if (image->size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), image->begin())) {
            images.emplace_back(image->begin(), image->end());
            continue;
        }
        // An .ico file: directory of one entry (the group's entry with the image's offset), then the image.
        std::vector<unsigned char> file = {0, 0, 1, 0, 1, 0};
        // The first 8 bytes of the group's entry match those of a file entry. The 4-byte length is
        // then written from the image's real size, and a 4-byte offset takes the place of the
        // resource number.
        file.insert(file.end(), header.begin(), header.begin() + 8);
        const DWORD length = static_cast<DWORD>(image->size());
        // The image follows the 6-byte file header and one 16-byte directory entry: 6 + 16 = 22.
        const DWORD offset = 22;
        for (DWORD value : {length, offset})
            for (int b = 0; b < 4; ++b) file.push_back(static_cast<unsigned char>(value >> (8 * b)));
        file.insert(file.end(), image->begin(), image->end());
        images.push_back(std::move(file));
    }
    return images;
}

}  // namespace user32
