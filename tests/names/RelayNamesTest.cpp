/*
 * Checks relay names from raw typed bytes to the text shown and the file they are kept in.
 * CleanRelayName comes first because the later groups lean on its rules: at most
 * kRelayNameMaxCodePoints code points, no control characters, valid UTF-8 or nothing. Table-driven
 * cases feed it and the option parser, while the label text and the names file have tests of their
 * own. The file tests share a fixture that gives each test a fresh temporary folder, and they
 * compare raw bytes, so line ends count. Relay numbers start at 1, but a RelayNames index starts
 * at 0, so relay 3 is names[2].
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "TempFolder.h"
#include "names/RelayNames.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Thirty-one 'a' and then `last`: the bound falls right after `last`.
std::string AtTheBound(const std::string& last) {
    // With a one-code-point `last` the result is exactly 32 code points, whatever its bytes: a
    // four-byte emoji gives 31 + 4 = 35 bytes and still fits.
    return std::string(kRelayNameMaxCodePoints - 1, 'a') + last;
}

struct Cleaning {
    const char* name;
    std::string typed;
    std::string clean;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Cleaning. A failing case then prints its name rather than the raw bytes of the struct.
void PrintTo(const Cleaning& row, std::ostream* out) {
    *out << row.name;
}

class CleanName : public ::testing::TestWithParam<Cleaning> {};

TEST_P(CleanName, IsWhatShowsAndIsStored) {
    const auto clean = CleanRelayName(GetParam().typed);
    // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(clean.has_value());
    EXPECT_EQ(*clean, GetParam().clean);
    EXPECT_LE(CodePointCount(*clean), kRelayNameMaxCodePoints);
    // Cleaning what is clean changes nothing.
    EXPECT_EQ(CleanRelayName(*clean), clean);
    // Nothing in it can end a line of the names file, or of a log.
    for (const char c : *clean) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xF0 would be negative there
        // and fail the comparison, though it is no control character.
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << GetParam().name;
        EXPECT_NE(c, '\x7F') << GetParam().name;
    }
}

// Two kinds of unwanted character are treated differently. A control or line separator becomes one
// blank, so "Pump\t2" gives "Pump 2"; a direction mark or byte order mark vanishes without a
// trace. Trimming also follows the cut: 31 letters, a blank and "b" are 33 code points, the cut to
// 32 leaves the blank last, and 31 letters remain. The zero-width joiner is invisible too but
// stays, since removing it would split the joined emoji. Row names become test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanName,
    ::testing::Values(
        Cleaning{"Plain", "Pump", "Pump"},
        Cleaning{"InnerBlanksKept", "Porch light", "Porch light"},
        Cleaning{"EndsTrimmed", "  Pump  ", "Pump"}, Cleaning{"Empty", "", ""},
        Cleaning{"OnlyBlanks", " \t ", ""},
        // Combining acute accents after plain letters stay as typed.
        Cleaning{"CombiningMarks", "Pompe\xCC\x81 e\xCC\x81t\xC3\xA9",
                 "Pompe\xCC\x81 e\xCC\x81t\xC3\xA9"},
        Cleaning{"Emoji", "\xF0\x9F\x92\xA1 Lamp", "\xF0\x9F\x92\xA1 Lamp"},
        Cleaning{"ZwjSequence", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x8D\xB3",
                 "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x8D\xB3"},
        // Hebrew "pump", right to left, kept; the override that would turn
        // "Relay 3 (...)" around it is dropped, and so are the marks.
        Cleaning{"RightToLeft", "\xD7\x9E\xD7\xA9\xD7\x90\xD7\x91\xD7\x94",
                 "\xD7\x9E\xD7\xA9\xD7\x90\xD7\x91\xD7\x94"},
        Cleaning{"BidiOverrideDropped", "\xE2\x80\xAEpmuP\xE2\x80\xAC", "pmuP"},
        Cleaning{"IsolatesAndMarksDropped", "\xE2\x81\xA7x\xE2\x81\xA9\xE2\x80\x8F", "x"},
        Cleaning{"ByteOrderMarkDropped", "\xEF\xBB\xBFPump", "Pump"},
        Cleaning{"NewLine", "Pump\nrelay 4=Fan", "Pump relay 4=Fan"},
        Cleaning{"CarriageReturn", "Pump\r\n", "Pump"},
        Cleaning{"Nul", std::string("Pu\0mp", 5), "Pu mp"}, Cleaning{"Tab", "Pump\t2", "Pump 2"},
        Cleaning{"Delete", "Pu\x7Fmp", "Pu mp"}, Cleaning{"C1Control", "Pu\xC2\x85mp", "Pu mp"},
        Cleaning{"LineSeparator", "Pu\xE2\x80\xA8mp", "Pu mp"},
        // What could break a topic or a JSON payload is plain text here: the
        // name is never a topic, and JSON writers escape it.
        Cleaning{"TopicAndJsonCharacters", "a\"b\\c/d#e+f", "a\"b\\c/d#e+f"},
        Cleaning{"JsonInjection", "\",\"state\":\"ON", "\",\"state\":\"ON"},
        // The bound: 32 code points, whatever their length in bytes.
        Cleaning{"AtTheBound", AtTheBound("b"), AtTheBound("b")},
        Cleaning{"OverTheBound", AtTheBound("b") + "cdef", AtTheBound("b")},
        Cleaning{"FourByteCharacterAtTheBound", AtTheBound("\xF0\x9F\x92\xA1") + "x",
                 AtTheBound("\xF0\x9F\x92\xA1")},
        Cleaning{"FourByteCharacterPastTheBound",
                 std::string(kRelayNameMaxCodePoints, 'a') + "\xF0\x9F\x92\xA1",
                 std::string(kRelayNameMaxCodePoints, 'a')},
        Cleaning{"ThirtyTwoEmoji",
                 [] {
                     // 35 emoji go in and 32 come out, 140 bytes down to 128, so a bound counted
                     // in bytes would fail here.
                     std::string s;
                     for (std::size_t i = 0; i < kRelayNameMaxCodePoints + 3; ++i)
                         s += "\xF0\x9F\x92\xA1";
                     return s;
                 }(),
                 [] {
                     std::string s;
                     for (std::size_t i = 0; i < kRelayNameMaxCodePoints; ++i)
                         s += "\xF0\x9F\x92\xA1";
                     return s;
                 }()},
        // Controls do not count against the bound, and a blank the cut leaves
        // at the end goes.
        Cleaning{"BlankAtTheCut", std::string(kRelayNameMaxCodePoints - 1, 'a') + " b",
                 std::string(kRelayNameMaxCodePoints - 1, 'a')},
        Cleaning{"InvisiblesDoNotCount", "\xE2\x80\x8E" + AtTheBound("b"), AtTheBound("b")}),
    [](const auto& info) { return std::string(info.param.name); });

class NotUtf8 : public ::testing::TestWithParam<std::string> {};

// Refusal is an empty optional, which differs from the empty string that a blank name cleans to.
// One bad sequence refuses the whole name, even after good letters as in the cut-short row.
TEST_P(NotUtf8, IsRefused) {
    EXPECT_FALSE(CleanRelayName(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Names, NotUtf8,
                         ::testing::Values(std::string("P\xFCmp"),           // Latin-1
                                           std::string("\xC0\xAF"),          // overlong '/'
                                           std::string("\xED\xA0\x80"),      // a surrogate
                                           std::string("\xF4\x90\x80\x80"),  // past U+10FFFF
                                           std::string("ab\xF0\x9F\x92"),    // cut short
                                           std::string("\x80")));

TEST(RelayText, NamesTheRelayWithItsNameWhenItHasOne) {
    RelayNames names;
    names[2] = "Pump";
    names[7] = "a\"b\\c/d#e+f";
    EXPECT_EQ(RelayText(3, names), "Relay 3 (Pump)");
    EXPECT_EQ(RelayText(1, names), "Relay 1");
    EXPECT_EQ(RelayText(8, names), "Relay 8 (a\"b\\c/d#e+f)");
    // Numbers outside the board have no name to show.
    EXPECT_EQ(RelayText(9, names), "Relay 9");
    // Relay 0 would map to index -1, so the range has to be checked before the names are indexed.
    EXPECT_EQ(RelayText(0, names), "Relay 0");
}

// One row serves both outcomes: `clean` is compared only when `relay` is not 0, and `fault` only
// when it is. The {} in accepted rows is a filler that no check reads.
struct Option {
    const char* name;
    std::string text;
    int relay;  // 0: refused
    std::string clean;
    RelayNameFault fault;
};

void PrintTo(const Option& row, std::ostream* out) {
    *out << row.name;
}

class RelayNameOptions : public ::testing::TestWithParam<Option> {};

// A parse result holds either an option or a fault, never both, and each branch checks the two
// sides.
TEST_P(RelayNameOptions, ReadAsTheRunnerWillTakeThem) {
    const ParsedRelayName parsed = ParseRelayNameOption(GetParam().text);
    if (GetParam().relay == 0) {
        EXPECT_FALSE(parsed.option.has_value());
        ASSERT_TRUE(parsed.fault.has_value());
        EXPECT_EQ(*parsed.fault, GetParam().fault);
        // The message must repeat the typed text byte for byte, even in the row whose text is not
        // valid UTF-8.
        EXPECT_NE(RelayNameFaultText(*parsed.fault, GetParam().text).find(GetParam().text),
                  std::string::npos);
        return;
    }
    ASSERT_TRUE(parsed.option.has_value());
    EXPECT_FALSE(parsed.fault.has_value());
    EXPECT_EQ(parsed.option->relay, GetParam().relay);
    EXPECT_EQ(parsed.option->name, GetParam().clean);
}

// The text splits at the first '=', so "4=a=b" is relay 4 with the name "a=b". What stands before
// it must be exactly one digit from 1 to 8, hence "03" and " 3" are refused. "5=" is accepted with
// an empty name, whereas a text without '=' is a fault of its own.
INSTANTIATE_TEST_SUITE_P(
    Names, RelayNameOptions,
    ::testing::Values(Option{"Plain", "3=Pump", 3, "Pump", {}},
                      Option{"FirstAndLast", "1=A", 1, "A", {}}, Option{"Last", "8=H", 8, "H", {}},
                      Option{"EqualsInTheName", "4=a=b", 4, "a=b", {}},
                      Option{"EmptyNameTakesItAway", "5=", 5, "", {}},
                      Option{"Cleaned", "6=Porch\nlight", 6, "Porch light", {}},
                      Option{"NoEquals", "3:Pump", 0, "", RelayNameFault::NoEquals},
                      Option{"RelayZero", "0=Pump", 0, "", RelayNameFault::BadRelay},
                      Option{"RelayNine", "9=Pump", 0, "", RelayNameFault::BadRelay},
                      Option{"TwoDigits", "03=Pump", 0, "", RelayNameFault::BadRelay},
                      Option{"NoRelay", "=Pump", 0, "", RelayNameFault::BadRelay},
                      Option{"Blank", " 3=Pump", 0, "", RelayNameFault::BadRelay},
                      Option{"NotUtf8", "3=P\xFCmp", 0, "", RelayNameFault::NotUtf8}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the names file

class NamesFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testing_support::UniqueTempFolder("tav_names_");
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot fail a test
        // that passed.
        fs::remove_all(folder_, ignored);
    }
    fs::path File() const { return folder_ / kRelayNamesFileName; }
    // Binary mode keeps "\r\n" and "\n" as given on Windows. The temporary stream closes at the
    // end of the statement, so the bytes are on disk before the code under test reads them.
    void Put(const std::string& bytes) const { std::ofstream(File(), std::ios::binary) << bytes; }
    std::string Bytes() const {
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder_;
};

// A name's place is its line number alone: index k is line k + 1, and a relay without a name still
// takes an empty line. Leaving that line out would move every later name to another relay.
TEST_F(NamesFile, WritesEightLinesReadBackAsTheyWere) {
    RelayNames names;
    names[0] = "Pump";
    names[2] = "\xF0\x9F\x92\xA1 Porch light";
    names[3] = "a\"b\\c/d#e+f";
    names[5] = "\xD7\x9E\xD7\xA9\xD7\x90\xD7\x91\xD7\x94";
    names[7] = AtTheBound("\xF0\x9F\x92\xA1");
    ASSERT_EQ(WriteRelayNamesFile(File(), names), std::nullopt);
    EXPECT_EQ(Bytes(),
              "Pump\r\n\r\n\xF0\x9F\x92\xA1 Porch light\r\na\"b\\c/d#e+f\r\n\r\n"
              "\xD7\x9E\xD7\xA9\xD7\x90\xD7\x91\xD7\x94\r\n\r\n" +
                  AtTheBound("\xF0\x9F\x92\xA1") + "\r\n");
    EXPECT_EQ(ReadRelayNamesFile(File()), names);
    // Read, written again, and compared: the same bytes.
    const std::string first = Bytes();
    ASSERT_EQ(WriteRelayNamesFile(File(), ReadRelayNamesFile(File())), std::nullopt);
    EXPECT_EQ(Bytes(), first);
}

TEST_F(NamesFile, AName_ThatWouldBreakALine_IsWrittenOnItsOwnLine) {
    RelayNames names;
    names[1] = "Pump\r\n3=Fan";
    names[2] = std::string("a\0b", 3);
    names[4] = std::string(40, 'x');
    ASSERT_EQ(WriteRelayNamesFile(File(), names), std::nullopt);
    EXPECT_EQ(Bytes(), "\r\nPump  3=Fan\r\na b\r\n\r\n" +
                           std::string(kRelayNameMaxCodePoints, 'x') + "\r\n\r\n\r\n\r\n");
    const RelayNames back = ReadRelayNamesFile(File());
    EXPECT_EQ(back[1], "Pump  3=Fan");
    EXPECT_EQ(back[2], "a b");
    EXPECT_EQ(back[4], std::string(kRelayNameMaxCodePoints, 'x'));
    for (const std::size_t k : {0, 3, 5, 6, 7}) EXPECT_EQ(back[k], "") << k;
}

// A missing file is an ordinary state, not an error, so `reason` is left as the caller had it.
TEST_F(NamesFile, Missing_GivesNoNames) {
    std::string reason = "untouched";
    EXPECT_EQ(ReadRelayNamesFile(File(), &reason), RelayNames{});
    EXPECT_EQ(reason, "untouched");
}

TEST_F(NamesFile, AFolderInItsPlace_GivesNoNamesAndSaysWhy) {
    // Something exists at the path but cannot be read as a file, which, unlike a missing file,
    // must fill `reason`.
    fs::create_directory(File());
    std::string reason;
    EXPECT_EQ(ReadRelayNamesFile(File(), &reason), RelayNames{});
    EXPECT_FALSE(reason.empty());
}

TEST_F(NamesFile, BadLines_AreIgnoredAndTheRestRead) {
    // Line 2 is Latin-1, line 3 ends the text with a NUL; lines after the
    // eighth are not read; a file of bare line feeds reads as well.
    Put("Pump\nP\xFCmp\nFan\0Heater\nx\n");
    const RelayNames names = ReadRelayNamesFile(File());
    EXPECT_EQ(names[0], "Pump");
    EXPECT_EQ(names[1], "");
    EXPECT_EQ(names[2], "Fan");
    for (std::size_t k = 3; k < names.size(); ++k) EXPECT_EQ(names[k], "") << k;

    Put("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    const RelayNames many = ReadRelayNamesFile(File());
    EXPECT_EQ(many[0], "1");
    EXPECT_EQ(many[7], "8");
}

// Reading applies the same cleaning as writing, so a file edited by hand keeps to the bound too:
// 50 letters come back as 32, and the tabs turn to blanks that are trimmed.
TEST_F(NamesFile, ALineOverTheBoundOrWithTabs_IsReadClean) {
    Put(std::string(50, 'y') + "\r\n\tPump\t\r\n");
    const RelayNames names = ReadRelayNamesFile(File());
    EXPECT_EQ(names[0], std::string(kRelayNameMaxCodePoints, 'y'));
    EXPECT_EQ(names[1], "Pump");
}

TEST_F(NamesFile, AFailedWrite_IsReportedAndLeavesTheOldFile) {
    Put("Old\r\n");
    const fs::path inMissingFolder = folder_ / "no such folder" / kRelayNamesFileName;
    RelayNames names;
    names[0] = "New";
    // The write does not create the missing folder, so it fails and returns a value instead of
    // nullopt.
    EXPECT_NE(WriteRelayNamesFile(inMissingFolder, names), std::nullopt);
    EXPECT_EQ(Bytes(), "Old\r\n");
}

}  // namespace
}  // namespace tav
