#include "Disk/DiskPaths.hpp"

#include <QChar>
#include <QString>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace sweeply::DiskPaths {

namespace {

// The code point of the well-formed UTF-8 sequence at s[i], with its length; absent when ill-formed.
std::optional<char32_t> codePointAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0, min = 0;
    if (b0 < 0x80) return length = 1, char32_t(b0);
    if ((b0 & 0xE0) == 0xC0)
        n = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        n = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        n = 4, cp = b0 & 0x07, min = 0x10000;
    else
        return std::nullopt;
    if (i + n > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    length = n;
    return cp;
}

bool isSpace(std::optional<char32_t> cp) {
    return cp && QChar::isSpace(*cp);
}

// Trims Unicode white space and line breaks from both ends; bytes in between stay as they are,
// so a path that is not valid UTF-8 keeps its exact bytes.
std::string_view trimmed(std::string_view s) {
    std::size_t begin = 0, length = 0;
    while (begin < s.size() && isSpace(codePointAt(s, begin, length))) begin += length;
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        if (!isSpace(codePointAt(s, start, length)) || start + length != end) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// An absolute path already in its standard form: no ".", "..", empty component or trailing slash.
bool standard(std::string_view path) {
    if (!startsWith(path, "/")) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    if (path == "/") return true;
    std::size_t at = 1;
    while (true) {
        const auto slash = path.find('/', at);
        const auto piece =
            path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        at = slash + 1;
    }
}

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// The prefix under which a path lies inside dir: "/" alone for the root folder.
std::string under(const std::string& dir) {
    return dir == "/" ? dir : dir + "/";
}

} // namespace

bool exists(const std::string& path) {
    struct stat st {};
    return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0;
}

std::string expand(std::string_view path, std::string_view home) {
    const auto text = trimmed(path);
    if (text == "~") return std::string(home);
    if (startsWith(text, "~/")) return std::string(home) + std::string(text.substr(1));
    return std::string(text);
}

std::string normalized(std::string_view path) {
    const auto text = trimmed(path);
    std::vector<std::string_view> stack;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto slash = text.find('/', at);
        if (slash == std::string_view::npos) slash = text.size();
        const auto piece = text.substr(at, slash - at);
        at = slash + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        stack.push_back(piece);
    }
    std::string joined;
    for (const auto& piece : stack) (joined += '/') += piece;
    if (joined.empty()) joined = "/";
    const auto bytes =
        QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size())).toLower().toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::vector<std::string> keptEntries(const std::vector<std::string>& paths, std::string_view home) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        const auto expanded = expand(path, home);
        const auto text = trimmed(expanded);
        if (text.empty()) continue;
        out.push_back(normalized(text));
    }
    return out;
}

bool inside(const std::string& path, const std::string& root) {
    if (path == "/" || root == "/") return false;
    if (!standard(path) || !standard(root)) return false;
    const auto slash = path.rfind('/');
    const std::string_view last = std::string_view(path).substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return false;
    const auto parent = realPath(slash == 0 ? std::string("/") : path.substr(0, slash));
    const auto base = realPath(root);
    if (!parent || !base || *base == "/") return false;
    return *parent == *base || startsWith(*parent, *base + "/");
}

bool kept(std::string_view path, const std::vector<std::string>& entries) {
    const auto n = normalized(path);
    const auto nUnder = under(n);
    for (const auto& e : entries) {
        if (e == n || startsWith(n, under(e)) || startsWith(e, nUnder)) return true;
    }
    return false;
}

std::string printable(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    const auto escape = [&](unsigned char c) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += std::string{'\\', 'x', hex[c >> 4], hex[c & 15]};
    };
    for (std::size_t i = 0; i < path.size();) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The length of a well-formed sequence starting here, 0 when it is not one.
        const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
        if (n && i + n <= path.size()) {
            const auto b1 = static_cast<unsigned char>(path[i + 1]);
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            bool ok = c == 0xE0   ? b1 >= 0xA0
                      : c == 0xED ? b1 <= 0x9F
                      : c == 0xF0 ? b1 >= 0x90
                      : c == 0xF4 ? b1 <= 0x8F
                                  : true;
            for (std::size_t k = 1; ok && k < n; ++k)
                ok = (static_cast<unsigned char>(path[i + k]) & 0xC0) == 0x80;
            if (ok) {
                out.append(path.substr(i, n));
                i += n;
                continue;
            }
        }
        escape(c);
        ++i;
    }
    return out;
}

} // namespace sweeply::DiskPaths
