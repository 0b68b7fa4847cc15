// The manual pages: clean by mandoc's own lint, and their DIAGNOSTICS the
// very messages the programs' code writes, both ways.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "process.h"

namespace {

const std::string SOURCE = KIT_SOURCE_DIR;

std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

struct Page {
    std::string page;
    std::vector<std::string> sources;
};

const Page PAGES[] = {
    {"colvex.1", {"colvex/colvex.cpp", "colvex/stream.cpp", "dos/com/start.S"}},
    {"Endrim.1", {"endrim/trim.cpp", "endrim/handles.cpp", "dos/com/start.S"}},
    {"pageflat.1", {"pageflat/pageflat.cpp", "dos/com/start.S"}},
};

// The messages of a page: each item of its DIAGNOSTICS list, its quoted
// text joined, an argument standing for "%s" ("%c" for the letter c).
std::set<std::string> page_messages(const std::string& page) {
    std::istringstream in(read_file(SOURCE + "/man/" + page));
    std::set<std::string> messages;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".Sh ", 0) == 0) inside = line == ".Sh DIAGNOSTICS";
        if (!inside || line.rfind(".It ", 0) != 0) continue;
        std::string message;
        std::regex token("\"([^\"]*)\"|Ar (\\S+)");
        for (std::sregex_iterator t(line.begin(), line.end(), token), end; t != end; ++t) {
            if ((*t)[1].matched)
                message += std::regex_replace((*t)[1].str(), std::regex("\\\\&"), "");
            else
                message += (*t)[2] == "c" ? "%c" : "%s";
        }
        messages.insert(message);
    }
    return messages;
}

// The messages in a program's code: its string literals that begin as
// messages do, without their line end.
std::set<std::string> code_messages(const std::vector<std::string>& sources) {
    std::regex literal("\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::regex message("^(colvex:  |Endrim:|pageflat: |Bad switch|Missing switch|Too many|not enough memory|"
                       "wrong DOS|Abnormal|This program)");
    std::set<std::string> messages;
    for (const std::string& source : sources) {
        std::string text = read_file(SOURCE + "/" + source);
        for (std::sregex_iterator l(text.begin(), text.end(), literal), end; l != end; ++l) {
            std::string s = std::regex_replace((*l)[1].str(), std::regex("(\\\\r)?\\\\n$"), "");
            if (std::regex_search(s, message)) messages.insert(s);
        }
    }
    return messages;
}

TEST(Manual, PassesMandocLint) {
    for (const Page& p : PAGES) {
        // From the pages' own folder mandoc finds the pages they refer to.
        // Lines about this machine's man database are not about the page.
        // mandoc's style asks for an empty .Os, so that the footer names the
        // system the page is read on; these footers name the kit and its
        // version on purpose, and that one note is left out.
        std::string lint = command_output("cd '" + SOURCE + "/man' && mandoc -Tlint '" + p.page +
                                          "' 2>&1 | grep -v -e 'outdated mandoc.db' -e 'operating system explicitly'");
        EXPECT_EQ(lint, "") << p.page;
    }
}

// The footer names the kit and the version this build is of.
TEST(Manual, TheFooterNamesTheKitsVersion) {
    for (const Page& p : PAGES) {
        std::string footer = command_output("mandoc -Tascii '" + SOURCE + "/man/" + p.page + "' | tail -1");
        EXPECT_NE(footer.find("DOS text kit " KIT_VERSION), std::string::npos) << p.page << ": " << footer;
    }
}

TEST(Manual, DiagnosticsAreTheCodesMessages) {
    for (const Page& p : PAGES) {
        SCOPED_TRACE(p.page);
        std::set<std::string> documented = page_messages(p.page), written = code_messages(p.sources);
        EXPECT_GE(documented.size(), 3u);
        for (const std::string& m : documented) EXPECT_EQ(written.count(m), 1u) << "documented only: " << m;
        for (const std::string& m : written) EXPECT_EQ(documented.count(m), 1u) << "not documented: " << m;
    }
}

// Endrim's example that checks a file is clean, as its page prints it, run
// on the kit's own kind of file: with and without the closing Ctrl-Z and
// the last line's line feed, and each way a line's end can hold too much.
TEST(Manual, EndrimsCleanCheckTellsCleanFiles) {
    std::string page = command_output("mandoc -Tascii -O width=200 '" + SOURCE + "/man/Endrim.1' | col -bx");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("\\n +(endrim < notes\\.txt [^\\n]*echo clean)\\n")));
    const struct {
        const char* text;
        bool clean;
    } files[] = {
        {"a\r\nb\r\n\x1a", true},  {"a\r\nb", true},         {"a\nb\n", true},
        {"a\r\n\fb\r\n\x1a", true}, {"a \r\nb\r\n\x1a", false}, {"a\r\r\nb\r\n", false},
        {"a\r\nb\t \n", false},
    };
    std::string folder = scratch_folder();
    ASSERT_EQ(shell(folder, "ln -s '" ENDRIM_BINARY "' endrim"), 0);
    for (const auto& f : files) {
        std::ofstream(folder + "/notes.txt", std::ios::binary) << f.text;
        std::string said = command_output("cd '" + folder + "' && PATH=\"$PWD:$PATH\" bash -c '" +
                                          std::regex_replace(m[1].str(), std::regex("'"), "'\\''") + "'");
        EXPECT_EQ(said, f.clean ? "clean\n" : "") << testing::PrintToString(std::string(f.text));
    }
}

}  // namespace
