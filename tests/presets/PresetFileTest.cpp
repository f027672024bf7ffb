// Reading and writing preset text, the name check, and the fuzzer's inputs replayed.
#include "presets/PresetFile.h"

#include "tests/presets/RoundTrip.h"
#include "tests/support/ControlLists.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace obrelle {

// Readable failures: names are printed escaped, so stray bytes show.
void PrintTo(const Preset& p, std::ostream* os)
{
    *os << ::testing::PrintToString(p.name) << " ";
    // The values are handed to whatever PrintTo overload their own type has, found by ordinary
    // lookup, so this printer needs no knowledge of their fields.
    PrintTo(p.values, os);
    *os << (p.limiter ? "limiter on" : "limiter off");
}

namespace {

using Names = std::vector<std::string>;

// Builds an expected Preset in which n gives the leading values in order. The cases rely on
// valuesOf giving every unlisted value zero, so preset("A", {5, 6}) stands for the line A|5|6 with
// the other six values zero and the limiter off.
Preset preset(const std::string& name, ValueList n = {}, bool limiter = false)
{
    Preset p;
    p.name = name;
    p.values = valuesOf(n);
    p.limiter = limiter;
    return p;
}

// The same header text the writer puts first. The reader skips it like any other line that starts
// with //.
const std::string kHeader = "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter";

// Reads the whole file in binary mode, so CR bytes and a byte-order mark reach the parser
// untouched. A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One reader case. what labels the trace, bytes is the raw file text, and presets and names are
// what parsePresets must return; names repeats each preset's name in the same order.
struct ReadCase {
    const char* what;
    std::string bytes;
    std::vector<Preset> presets;
    Names names;
};

TEST(PresetRead, ReadsEveryKindOfLine)
{
    // Used where out-of-range numbers must stop at the 32-bit limits instead of wrapping.
    const int32_t max = INT32_MAX;
    const int32_t min = INT32_MIN;
    // Worked example from the strtol case. " 42abc" reads 42, "x" reads 0, "\t-3" reads -3, "- 3"
    // reads 0, "0x1F" reads 0 because only base ten is read, and "+" reads 0. The Latin-1 case
    // builds its bytes with an explicit length of 35 because they contain a NUL byte, which would
    // otherwise end the literal.
    const std::vector<ReadCase> cases = {
        {"empty file", "", {}, {}},
        {"header only", kHeader + "\r\n", {}, {}},
        {"comments anywhere",
         "//a\r\nA|1|2|3|4|5|6|7|8|true\r\n// b|9\r\n//\r\n",
         {preset("A", {1, 2, 3, 4, 5, 6, 7, 8}, true)},
         {"A"}},
        {"a comment needs // at the very start",
         "/x|1\r\n //y|2\r\n",
         {preset("/x", {1}), preset(" //y", {2})},
         {"/x", " //y"}},
        {"blank lines are skipped", "A|1\r\n\r\n  \t \r\nB|2\r\n", {preset("A", {1}), preset("B", {2})}, {"A", "B"}},
        {"only line ends and spaces", "\r\n\n\r \n", {}, {}},
        {"a line of bars only has one empty field", "|\r\n|||\r\n", {preset(""), preset("")}, {"", ""}},
        {"a leading bar gives an empty name", "|3|4\r\n", {preset("", {3, 4})}, {""}},
        {"spaces around a name are kept", "  Pad  |1| 2 \r\n", {preset("  Pad  ", {1, 2})}, {"  Pad  "}},
        {"missing fields are zero and off", "A|5|6\r\nB\r\n", {preset("A", {5, 6}), preset("B")}, {"A", "B"}},
        {"fields after the tenth are ignored",
         "A|1|2|3|4|5|6|7|8|true|9|false\r\n",
         {preset("A", {1, 2, 3, 4, 5, 6, 7, 8}, true)},
         {"A"}},
        {"adjacent bars give an empty field, trailing bars none",
         "A||7\r\nB|1||||\r\n",
         {preset("A", {0, 7}), preset("B", {1})},
         {"A", "B"}},
        {"a bar after the eighth number leaves the limiter off",
         "A|1|2|3|4|5|6|7|8|\r\n",
         {preset("A", {1, 2, 3, 4, 5, 6, 7, 8})},
         {"A"}},
        {"the limiter is the word true in any letter case",
         "a|0|0|0|0|0|0|0|0|TRUE\r\nb|0|0|0|0|0|0|0|0|True\r\nc|0|0|0|0|0|0|0|0|tRuE\r\n"
         "d|0|0|0|0|0|0|0|0| true\r\ne|0|0|0|0|0|0|0|0|1\r\nf|0|0|0|0|0|0|0|0|yes\r\n"
         "g|0|0|0|0|0|0|0|0|truer\r\nh|0|0|0|0|0|0|0|0|false\r\n",
         {preset("a", {}, true), preset("b", {}, true), preset("c", {}, true), preset("d"), preset("e"),
          preset("f"), preset("g"), preset("h")},
         {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"numbers are read like strtol",
         "n| 42abc|x|-5|+7|\t-3|- 3|0x1F|+\r\n",
         {preset("n", {42, 0, -5, 7, -3, 0, 0, 0})},
         {"n"}},
        {"numbers beyond 32 bits stop at the nearest limit",
         "n|2147483647|2147483648|-2147483648|-2147483649|99999999999999999999999|-99999999999999999999999|"
         "00000000000000000000012|-0\r\n",
         {preset("n", {max, max, min, min, max, min, 12, 0})},
         {"n"}},
        {"LF, lone CR, CR LF and no line end at the end",
         "A|1\nB|2\rC|3\r\nD|4",
         {preset("A", {1}), preset("B", {2}), preset("C", {3}), preset("D", {4})},
         {"A", "B", "C", "D"}},
        {"CR CR LF is a lone CR, then an empty line", "A\r\r\nB", {preset("A"), preset("B")}, {"A", "B"}},
        {"LF CR is two line ends", "A\n\rB\n", {preset("A"), preset("B")}, {"A", "B"}},
        {"a byte-order mark is not part of the first line",
         "\xEF\xBB\xBF" + kHeader + "\r\nA|1\r\n",
         {preset("A", {1})},
         {"A"}},
        {"a byte-order mark before a preset",
         "\xEF\xBB\xBF" "A|1\r\n\xEF\xBB\xBF" "B|2\r\n",
         {preset("A", {1}), preset("\xEF\xBB\xBF" "B", {2})},
         {"A", "\xEF\xBB\xBF" "B"}},
        {"UTF-8 names are kept as they are",
         "\xC3\xA9t\xC3\xA9 nuage \xE2\x98\x81|1\r\n\xF0\x9F\x8E\xB5|2\r\n",
         {preset("\xC3\xA9t\xC3\xA9 nuage \xE2\x98\x81", {1}), preset("\xF0\x9F\x8E\xB5", {2})},
         {"\xC3\xA9t\xC3\xA9 nuage \xE2\x98\x81", "\xF0\x9F\x8E\xB5"}},
        {"other names are read as Latin-1",
         std::string("Caf\xE9|1\r\nN\0\xE9\xFF|2\r\n\xC0\xAF|3\r\n\xED\xA0\x80|4\r\n\xE2\x98|5\r\n", 35),
         {preset("Caf\xC3\xA9", {1}), preset(std::string("N\0\xC3\xA9\xC3\xBF", 6), {2}), preset("\xC3\x80\xC2\xAF", {3}),
          preset("\xC3\xAD\xC2\xA0\xC2\x80", {4}), preset("\xC3\xA2\xC2\x98", {5})},
         {"Caf\xC3\xA9", std::string("N\0\xC3\xA9\xC3\xBF", 6), "\xC3\x80\xC2\xAF", "\xC3\xAD\xC2\xA0\xC2\x80",
          "\xC3\xA2\xC2\x98"}},
    };
    // SCOPED_TRACE prefixes every failure with the case's description, so a failure points at the
    // case rather than the loop.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PresetTable table = parsePresets(c.bytes);
        // Presets and names are compared separately, so the test also catches a names list that
        // drifts out of step with the presets.
        EXPECT_EQ(table.presets, c.presets);
        EXPECT_EQ(table.names, c.names);
    }
}

TEST(PresetWrite, WritesTheHeaderAndOneCrLfLinePerPreset)
{
    // Even an empty list writes the header and its CR LF.
    EXPECT_EQ(serializePresets({}), kHeader + "\r\n");
    // Extreme values are written as plain signed decimals, the limiter as the words false or true,
    // and spaces around a name are written unchanged.
    EXPECT_EQ(serializePresets({preset("Default Preset", {0, 100, 50, 20, 50, 50, 10, 50}),
                                preset(" Low ", {-5, INT32_MIN, 0, 0, 0, 0, 0, INT32_MAX}, true)}),
              kHeader + "\r\nDefault Preset|0|100|50|20|50|50|10|50|false\r\n"
                        " Low |-5|-2147483648|0|0|0|0|0|2147483647|true\r\n");
}

TEST(PresetWrite, WhatIsWrittenReadsBackTheSame)
{
    // Each name here sits on the edge of what the reader accepts. A single slash is not a comment,
    // a byte-order mark kept after the header's first line stays part of the name, "true" is only
    // a name in the first field, and the empty name survives.
    const std::vector<Preset> presets = {
        preset("Default Preset", {0, 100, 50, 20, 50, 50, 10, 50}),
        preset("  spaced  ", {-1, -2, -3, -4, -5, -6, -7, -8}, true),
        preset("/one slash", {INT32_MIN, INT32_MAX, 0, 1, 2, 3, 4, 5}),
        preset("\xEF\xBB\xBFmarked \xC3\xBF", {7}, true),
        preset("\xC3\xA9t\xC3\xA9 nuage \xE2\x98\x81", {8}),
        preset("true", {}, false),
        preset(""),
    };
    // Writing and then reading must give back the same presets and the same names in the same
    // order.
    const PresetTable table = parsePresets(serializePresets(presets));
    EXPECT_EQ(table.presets, presets);
    Names names;
    for (const Preset& p : presets)
        names.push_back(p.name);
    EXPECT_EQ(table.names, names);
}

// A save over the old file keeps its comments where they stood among the
// presets that stay; blank lines, a byte-order mark and the header do not
// repeat, and new presets come last.
TEST(PresetWrite, KeepsTheCommentsOfTheFileItReplaces)
{
    // The old file mixes LF and CR LF, blank lines, a byte-order mark, an eleventh field, a
    // Latin-1 name and a closing comment that looks like a header, so one save exercises every
    // rule for keeping or dropping lines.
    const std::string old = "\xEF\xBB\xBF" + kHeader + "\r\n"
                            "// Mine, from 2019\n"
                            "Default Preset|0|100|50|20|50|50|10|50|false\n"
                            "\n"
                            "   \n"
                            "// drones:\r\n"
                            "Deep|10|60|95|100|25|3|25|22|true|extra\r\n"
                            "Gone|1|1|1|1|1|1|1|1|true\r\n"
                            "// end of drones\r\n"
                            "Caf\xE9|1\r\n"
                            "//Name|Start|End\r\n";
    // The parsed presets are Default Preset, Deep, Gone and the converted Café. The ASSERT stops
    // the test before the erase if that count is wrong.
    std::vector<Preset> presets = parsePresets(old).presets;
    ASSERT_EQ(presets.size(), 4u);
    presets.erase(presets.begin() + 2);  // Gone
    presets.push_back(preset("New", {1, 2, 3, 4, 5, 6, 7, 8}, true));
    // In the expected text every line ends in CR LF. The byte-order mark, the blank lines and the
    // old header are gone, and a new header leads. Deep loses its extra field, Café is written in
    // UTF-8 with zero-padded values, the line for Gone is dropped, and New follows the last
    // comment.
    const std::string expected = kHeader + "\r\n"
                                 "// Mine, from 2019\r\n"
                                 "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
                                 "// drones:\r\n"
                                 "Deep|10|60|95|100|25|3|25|22|true\r\n"
                                 "// end of drones\r\n"
                                 "Caf\xC3\xA9|1|0|0|0|0|0|0|0|false\r\n"
                                 "//Name|Start|End\r\n"
                                 "New|1|2|3|4|5|6|7|8|true\r\n";
    // Passing the old text as the second argument is what makes the writer keep its comments;
    // without it the plain save is produced.
    EXPECT_EQ(serializePresets(presets, old), expected);
    // Saving again changes nothing, and a file without comments gives the plain save.
    EXPECT_EQ(serializePresets(presets, expected), expected);
    // An old file holding only presets and blank lines has nothing to keep, so the result must
    // equal the save without old text.
    EXPECT_EQ(serializePresets(presets, "A|1\r\n\r\n"), serializePresets(presets));

    // A preset saved again under its name keeps its place with its new values;
    // lines that do not line up with the presets in memory by name (changed
    // by hand meanwhile) are not written, and the presets all still are, in
    // order, after the rest.
    const std::string edited = kHeader + "\r\n// top\r\nDefault Preset|9\r\n// bottom\r\n";
    // The name still matches, so the old line is replaced in place by the new values, padded to
    // all eight with the limiter written out.
    EXPECT_EQ(serializePresets({preset("Default Preset", {1})}, edited),
              kHeader + "\r\n// top\r\nDefault Preset|1|0|0|0|0|0|0|0|false\r\n// bottom\r\n");
    const std::string renamed = kHeader + "\r\n// top\r\nBy hand|9\r\n// bottom\r\n";
    // "By hand" matches no preset in memory, so its line is dropped while both comments stay, and
    // Default Preset is appended after them.
    EXPECT_EQ(serializePresets({preset("Default Preset", {1})}, renamed),
              kHeader + "\r\n// top\r\n// bottom\r\nDefault Preset|1|0|0|0|0|0|0|0|false\r\n");
}

// A blank name is empty or holds only spaces and tabs. A non-breaking space in UTF-8, a dot and an
// underscore all count as content.
TEST(PresetName, BlankNamesAreOnlySpacesOrNothing)
{
    for (const std::string blank : {"", " ", "   ", " \t "})
        EXPECT_TRUE(isBlankPresetName(blank)) << ::testing::PrintToString(blank);
    for (const std::string name : {" a ", ".", "\xC2\xA0", "_"})
        EXPECT_FALSE(isBlankPresetName(name)) << ::testing::PrintToString(name);
}

// Every name the check lets through must come back from the file unchanged,
// and every name it stops must really fail to.
TEST(PresetName, ProblemIsGivenExactlyForNamesThatWouldNotReadBack)
{
    // These three messages are the only ones the cases below expect from presetNameProblem; an
    // empty string means the name is accepted.
    const std::string bar = "A preset name cannot contain the character |.";
    const std::string slashes = "A preset name cannot begin with //.";
    const std::string breaks = "A preset name cannot contain a line break.";
    const struct {
        std::string name;
        std::string problem;
    } cases[] = {
        {"Pad", ""},      {" //x", ""},      {"/x", ""},      {"x//y", ""},       {"a / b", ""},
        {"true", ""},     {"a|b", bar},      {"|", bar},      {"end|", bar},      {"|start", bar},
        {"//", slashes},  {"//x", slashes},  {"///", slashes}, {"// x", slashes},
        {"two\nlines", breaks}, {"cr\r", breaks}, {"\r\nx", breaks}, {"\xC3\xA9t\xC3\xA9 nuage \xE2\x98\x81", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presetNameProblem(c.name), c.problem);
        // The name is saved with all eight values set and the limiter on, so a name that swallows
        // or shifts fields makes the comparison fail.
        const std::vector<Preset> saved = {preset(c.name, {1, 2, 3, 4, 5, 6, 7, 8}, true)};
        const bool readsBack = parsePresets(serializePresets(saved)).presets == saved;
        // The check must reject exactly the names that fail the round trip. For example, "a|b" is
        // written as a|b|1|2|…, which reads back as the name "a", so it fails just as the bar
        // message predicts.
        EXPECT_EQ(readsBack, c.problem.empty());
    }
}

TEST(PresetFileRead, ReadsTheFileOrLeavesTheTableAlone)
{
    testing::TempDir dir;
    // presetFilePath appends presets.dat to the folder; given a trailing slash, it adds no second
    // separator.
    EXPECT_EQ(presetFilePath(dir.path().string()), dir.file("presets.dat"));
    EXPECT_EQ(presetFilePath("/opt/obrelle/"), "/opt/obrelle/presets.dat");

    {
        std::ofstream out(dir.file("presets.dat"), std::ios::binary);
        // The file uses LF line ends, has a blank line and ends without a line end, and it still
        // yields exactly two presets.
        out << kHeader << "\nA|1|2|3|4|5|6|7|8|true\n\nB|9";
    }
    PresetTable table;
    ASSERT_TRUE(readPresetFile(presetFilePath(dir.path().string()), table));
    EXPECT_EQ(table.presets,
              (std::vector<Preset>{preset("A", {1, 2, 3, 4, 5, 6, 7, 8}, true), preset("B", {9})}));
    EXPECT_EQ(table.names, (Names{"A", "B"}));

    std::filesystem::create_directory(dir.file("folder"));
    // A folder and a FIFO give two paths that exist but are not regular files.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // Each path is paired with the reason readPresetFile must report.
    const std::pair<std::string, std::string> unreadable[] = {
        {dir.file("missing.dat"), ""},  // missing: no reason, the caller stays quiet
        {dir.file("folder"), "it is a folder, not a file"},
        // Opened without blocking: a pipe with no writer does not hold the start.
        {dir.file("pipe"), "it is a named pipe (FIFO), not a file"},
    };
    for (const auto& [path, reason] : unreadable) {
        SCOPED_TRACE(path);
        PresetTable kept;
        // The table is filled beforehand so the test can show that a failed read leaves it
        // untouched.
        kept.presets = {preset("Kept", {1})};
        kept.names = {"Kept"};
        // why starts as "unset", so the missing-file case proves the reason is actually written as
        // empty rather than left alone.
        std::string why = "unset";
        EXPECT_FALSE(readPresetFile(path, kept, &why));
        EXPECT_EQ(why, reason);
        EXPECT_EQ(kept.presets, (std::vector<Preset>{preset("Kept", {1})}));
        EXPECT_EQ(kept.names, Names{"Kept"});
    }
}

// Inputs the fuzzer keeps, and any it ever crashed on, hold the round trip.
TEST(PresetFuzzInputs, EverySavedInputHoldsTheRoundTrip)
{
    // The fuzz folder's path is fixed at build time through this macro.
    const std::filesystem::path top = OBRELLE_PRESET_FUZZ_DIR;
    std::size_t corpusFiles = 0;
    for (const char* folder : {"corpus", "crashes"}) {
        // A folder that is absent, such as crashes before any crash, is skipped rather than
        // failing the test.
        if (!std::filesystem::is_directory(top / folder))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(top / folder)) {
            if (!entry.is_regular_file())
                continue;
            SCOPED_TRACE(entry.path().string());
            // An empty string from roundTripProblem means the input held the round trip; this is
            // the same function the fuzz target aborts on.
            EXPECT_EQ(testing::roundTripProblem(slurp(entry.path())), "");
            if (std::string(folder) == "corpus")
                ++corpusFiles;
        }
    }
    // Without at least one corpus file the loop would pass having checked nothing, so an empty or
    // misplaced corpus fails here.
    EXPECT_GT(corpusFiles, 0u) << "no seed inputs found under " << top;
}

} // namespace
} // namespace obrelle
