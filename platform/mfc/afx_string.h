// CString: the framework's ANSI string class, as far as the program uses it.
#pragma once

#include <windows.h>

#include <string>

class CString {
public:
    CString() = default;
    CString(LPCTSTR text) : text_(text ? text : "") {}  // NOLINT: implicit, as in the framework
    CString(LPCTSTR text, int length) : text_(text ? std::string(text, static_cast<std::size_t>(length)) : "") {}

    int GetLength() const { return static_cast<int>(text_.size()); }
    BOOL IsEmpty() const { return text_.empty() ? TRUE : FALSE; }
    void Empty() { text_.clear(); }

    operator LPCTSTR() const { return text_.c_str(); }  // NOLINT: implicit, as in the framework

    CString& operator=(LPCTSTR text)
    {
        text_ = text ? text : "";
        return *this;
    }
    CString& operator+=(const CString& more)
    {
        text_ += more.text_;
        return *this;
    }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
    friend CString operator+(const CString& a, LPCTSTR b) { return CString(a.text_ + (b ? b : "")); }
    friend CString operator+(LPCTSTR a, const CString& b) { return CString((a ? a : "") + b.text_); }
    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }

private:
    explicit CString(std::string text) : text_(std::move(text)) {}

    std::string text_;
};
