// The DOS package as a user unpacks it: every name 8.3, every text CR LF
// lines of at most 79 columns, the listed parts there, and the packaged
// programs running under DOSBox.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "../process.h"
#include "dosbox.h"
#include "../texts.h"

namespace {


// The first call unpacks the zip and later calls return the same folder, so what one test writes
// there stays for the next. After a failure root is empty again: the caller gets "" and the next
// call tries once more.
std::string unpacked() {
    static std::string root;
    if (root.empty()) {
        root = scratch_folder();
        if (system(("cd '" + root + "' && unzip -q '" + std::string(DOS_PACKAGE) + "'").c_str()) != 0) root = "";
    }
    return root;
}

// Names come from the zip's own listing, not from the unpacked folder, so files that a test adds
// there are not seen. Folders end in '/'. If unzip fails the list is empty.
std::vector<std::string> entries() {
    std::string list = scratch_folder() + "/list";
    if (system(("unzip -Z1 '" + std::string(DOS_PACKAGE) + "' > '" + list + "'").c_str()) != 0) return {};
    std::istringstream in(read_file(list));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

TEST(DosPackage, NamesAre8Dot3AndThePartsAreThere) {
    std::vector<std::string> names = entries();
    ASSERT_FALSE(names.empty());
    // regex_match must cover the whole part, so lower case, a second dot or a ninth character
    // before the dot fails.
    std::regex part("[A-Z0-9_-]{1,8}(\\.[A-Z0-9_-]{1,3})?");
    for (const std::string& name : names) {
        std::istringstream parts(name);
        // Each folder on the path is held to the same rule. The '/' that ends a folder's entry
        // adds no empty part: "BIN/" gives just "BIN".
        for (std::string p; std::getline(parts, p, '/');) EXPECT_TRUE(std::regex_match(p, part)) << name;
    }
    for (const char* wanted : {"APPINFO/DOSTEXT.LSM", "BIN/COLVEX.COM", "BIN/ENDRIM.COM", "BIN/PAGEFLAT.COM",
                               "DOC/DOSTEXT/COLVEX.TXT", "DOC/DOSTEXT/ENDRIM.TXT", "DOC/DOSTEXT/PAGEFLAT.TXT",
                               "DOC/DOSTEXT/LICENSE.TXT", "SOURCE/DOSTEXT/SOURCES.ZIP"})
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
}

TEST(DosPackage, TextsAreDosLines) {
    ASSERT_FALSE(unpacked().empty());
    for (const std::string& name : entries()) {
        // Whatever is not a folder, a program or a zip counts as text, the LSM included.
        if (name.back() == '/' || name.find(".COM") != std::string::npos || name.find(".ZIP") != std::string::npos)
            continue;
        std::string text = read_file(unpacked() + "/" + name);
        // The next check counts back from the end of the text, so an empty one has to stop the
        // test first.
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << name;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << name << " at " << i;
                // Leaves out the CR: with start at 0, 79 characters put the CR at 79 and the LF at
                // 80, and 80 - 0 - 1 is 79, which just passes.
                EXPECT_LE(i - start - 1, 79u) << name << " at " << i;
                start = i + 1;
            } else if (text[i] == '\r') {
                // With the check on LF above, this allows CR and LF only as a pair.
                EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << name << " at " << i;
            }
        }
    }
}

// The LSM as FreeDOS's tools read it: Begin3, then one "Field: value" a
// line, then End; a value never runs on to the next line.
TEST(DosPackage, TheLsmHasOneFieldALine) {
    ASSERT_FALSE(unpacked().empty());
    std::istringstream lsm(read_file(unpacked() + "/APPINFO/DOSTEXT.LSM"));
    std::vector<std::string> lines;
    // getline takes off the LF and substr the CR before it. For an empty line size() - 1 wraps to
    // npos, and substr then gives an empty string.
    for (std::string line; std::getline(lsm, line);) lines.push_back(line.substr(0, line.size() - 1));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Begin3");
    EXPECT_EQ(lines.back(), "End");
    std::set<std::string> fields;
    // Runs over the lines between Begin3 and End; the check for three lines above makes sure there
    // is at least one.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::smatch m;
        // A continued value fails here, as a line that starts with a blank has no field name
        // before a colon.
        ASSERT_TRUE(std::regex_match(lines[i], m, std::regex("([A-Za-z-]+):\\s+(\\S.*)"))) << lines[i];
        fields.insert(m[1]);
    }
    for (const char* field : {"Title", "Version", "Entered-date", "Description", "Keywords", "Author",
                              "Maintained-by", "Platforms", "Copying-policy"})
        EXPECT_EQ(fields.count(field), 1u) << field;
    EXPECT_EQ(fields.count("Primary-site"), 0u);  // until there is a site
}

// The zip holds the kit's own source, and a second build of the package
// from the same source, at another time, is the same bytes.
TEST(DosPackage, HoldsItsSourceAndIsReproducible) {
    std::string inner = scratch_folder();
    ASSERT_EQ(system(("cd '" + inner + "' && unzip -q '" + unpacked() + "/SOURCE/DOSTEXT/SOURCES.ZIP'").c_str()), 0);
    EXPECT_EQ(read_file(inner + "/colvex/colvex.cpp"), read_file(std::string(KIT_SOURCE_DIR) + "/colvex/colvex.cpp"));
    std::string again = scratch_folder() + "/AGAIN.ZIP";
    // The wait moves the clock on before the second build. PACKAGE_ARGUMENTS stands outside the
    // quotes, so the shell splits it into separate arguments.
    ASSERT_EQ(system(("sleep 1 && bash '" KIT_SOURCE_DIR "/dos/com/make_package.sh' '" + again + "' DOSTEXT " +
                      PACKAGE_ARGUMENTS).c_str()), 0);
    // Compared inside EXPECT_TRUE, so a failure does not print the bytes of two zips.
    EXPECT_TRUE(read_file(again) == read_file(DOS_PACKAGE)) << "the two builds differ";
}

TEST(DosPackage, ItsProgramsRunUnderDosBox) {
    std::string root = unpacked();
    ASSERT_FALSE(root.empty());
    // One input for all three programs: a tab, blanks at a line's end and a form feed, which each
    // of them treats in its own way.
    write_file(root + "/IN.TXT", "a\tb  \r\n\fend\r\n");
    std::string batch =
        "C:\\LAUNCH.COM E1.TXT S1.TXT C:\\BIN\\COLVEX.COM -o 0 < IN.TXT > O1.TXT\r\n"
        "C:\\LAUNCH.COM E2.TXT S2.TXT C:\\BIN\\ENDRIM.COM < IN.TXT > O2.TXT\r\n"
        "C:\\LAUNCH.COM E3.TXT S3.TXT C:\\BIN\\PAGEFLAT.COM < IN.TXT > O3.TXT\r\n";
    ASSERT_TRUE(run_dosbox(root, batch, false)) << read_file(root + "/dosbox.log");
    // The tab after "a" becomes seven blanks, up to column 8, while the blanks at the end stay.
    EXPECT_EQ(read_file(root + "/O1.TXT"), "a       b  \r\n\fend\r\n" + SUB);
    // Endrim keeps the tab and drops the two blanks before the CR LF.
    EXPECT_EQ(read_file(root + "/O2.TXT"), "a\tb\r\n\fend\r\n" + SUB);
    // Pageflat takes out only the form feed, and its output has no SUB at the end.
    EXPECT_EQ(read_file(root + "/O3.TXT"), "a\tb  \r\nend\r\n");
    for (const char* status : {"/S1.TXT", "/S2.TXT", "/S3.TXT"}) EXPECT_EQ(read_file(root + status), "0\r\n");
}

}  // namespace
