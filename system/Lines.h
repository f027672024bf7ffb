// Walking the text of the program's own files line by line. Which line ends
// a file format knows, and whether it may begin with a byte-order mark, are
// its own rules, given here as LineRules; what its lines mean (comments,
// fields, encodings) stays with the format. Standard library only.
#pragma once

#include <string>

namespace obrelle {

struct LineRules {
    // A UTF-8 byte-order mark at the very start is not part of the first line.
    bool byteOrderMark = false;
    // A lone CR ends a line, as LF and CR LF do. Without it only LF ends a
    // line, and one CR before it (or at the very end) is taken off the line.
    bool loneCarriageReturn = false;
};

// Calls take(lineNumber, line) for each line of `text`, numbered from 1,
// without its line end. A last line without an end is a line too; a text
// that ends with a line end has no empty line after it, and an empty text
// has no lines at all.
template <typename Take>
void forEachLine(const std::string& text, const LineRules& rules, Take take)
{
    static const char kByteOrderMark[] = "\xEF\xBB\xBF";
    std::string::size_type pos = rules.byteOrderMark && text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    int lineNumber = 0;
    while (pos < text.size()) {
        const std::string::size_type lineEnd =
            rules.loneCarriageReturn ? text.find_first_of("\r\n", pos) : text.find('\n', pos);
        std::string line = text.substr(pos, lineEnd == std::string::npos ? std::string::npos : lineEnd - pos);
        if (!rules.loneCarriageReturn && !line.empty() && line.back() == '\r')
            line.pop_back();
        take(++lineNumber, line);
        if (lineEnd == std::string::npos)
            break;
        pos = lineEnd + 1;
        if (text[lineEnd] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
}

// The lines of a key=value file (the settings, the MIDI assignments): LF or
// CR LF ends a line, and lines that are empty or comments ("#" first) are
// skipped; the line numbers still count them.
template <typename Take>
void forEachEntryLine(const std::string& text, Take take)
{
    forEachLine(text, LineRules{}, [&](int lineNumber, const std::string& line) {
        if (!line.empty() && line[0] != '#')
            take(lineNumber, line);
    });
}

} // namespace obrelle
