// The line walker of the program's own files: where lines end under each
// file format's rules, what a byte-order mark and a missing last line end do,
// and which lines of a key=value file count.
#include "system/Lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrelle {
namespace {

std::vector<std::string> linesOf(const std::string& text, const LineRules& rules)
{
    std::vector<std::string> lines;
    int expected = 0;
    forEachLine(text, rules, [&](int number, const std::string& line) {
        EXPECT_EQ(number, ++expected) << "lines are numbered from 1, one by one";
        lines.push_back(line);
    });
    return lines;
}

using Lines = std::vector<std::string>;

TEST(Lines, EachFormatsLineEndsAndByteOrderMark)
{
    const LineRules keyValue{};  // the settings and the MIDI assignments
    const LineRules presets{true, true};
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        Lines keyValueLines;
        Lines presetLines;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"a", {"a"}, {"a"}},
        {"a\n", {"a"}, {"a"}},
        {"a\nb", {"a", "b"}, {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
        {"\n\n", {"", ""}, {"", ""}},
        {"a\n\nb", {"a", "", "b"}, {"a", "", "b"}},
        // A lone CR ends a preset line; a key=value line keeps it, but one at
        // the very end of the line or the text is taken off.
        {"a\rb\n", {"a\rb"}, {"a", "b"}},
        {"a\r", {"a"}, {"a"}},
        {"a\r\r\nb", {"a\r", "b"}, {"a", "", "b"}},
        {"\r\n\r", {"", ""}, {"", ""}},
        // A byte-order mark is skipped at the very start only, and only in a
        // preset file.
        {bom + "a\n", {bom + "a"}, {"a"}},
        {bom, {bom}, {}},
        {"a\n" + bom + "b", {"a", bom + "b"}, {"a", bom + "b"}},
        {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}, {std::string("a\0b", 3), "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(linesOf(c.text, keyValue), c.keyValueLines);
        EXPECT_EQ(linesOf(c.text, presets), c.presetLines);
    }
}

TEST(Lines, EntryLinesSkipEmptyLinesAndCommentsButCountThem)
{
    std::vector<std::pair<int, std::string>> seen;
    forEachEntryLine("# top\r\n\r\nkey=1\r\n  # not a comment\n#\n\nlast=2",
                     [&](int number, const std::string& line) { seen.emplace_back(number, line); });
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{3, "key=1"}, {4, "  # not a comment"}, {7, "last=2"}}));
}

} // namespace
} // namespace obrelle
