// Reading the compiled resources: the .res format that the resource
// compiler writes, dialog templates, string tables and icons.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace user32 {

using Bytes = std::span<const unsigned char>;

// Standard resource types.
inline constexpr WORD kTypeIcon = 3;
inline constexpr WORD kTypeDialog = 5;
inline constexpr WORD kTypeString = 6;
inline constexpr WORD kTypeGroupIcon = 14;

// One resource's data, or nothing. The name is MAKEINTRESOURCE(n) or a string.
std::optional<Bytes> FindResource(WORD type, LPCSTR name);

struct DialogItem {
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT units{};            // position and size in dialog units, as left/top/width/height
    int id = 0;
    std::string className;   // "Button", "Static", "ComboBox", ... or the class name given
    std::string text;
    int textOrdinal = -1;    // a resource number in place of the text (icons of SS_ICON)
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT units{};
    std::string title;
    int pointSize = 8;
    std::string font;
    std::vector<DialogItem> items;
};

// Both the classic and the extended layout; nothing when the data is cut short.
std::optional<DialogTemplate> ParseDialogTemplate(Bytes data);

// A string of the string table, as UTF-8.
std::optional<std::string> FindString(UINT id);

// Every image of an icon group, each as the contents of a one-image .ico
// file, or of a PNG file where the image is a PNG; nothing for a missing or
// damaged group.
std::vector<std::vector<unsigned char>> IconImages(LPCSTR name);

// UTF-16 from a resource to UTF-8.
std::string Utf8(const std::u16string& text);

}  // namespace user32
