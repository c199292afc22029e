// The fast engine against the reference one on generated trees: the same files in the same order,
// the same name tests, the same line numbers and line texts, on any number of threads, and the
// same counts of the folders and files passed over (SearchStats). The trees come from a seeded
// generator, so a failure names the seed and the query that replay it.
#include "search/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/escaped_bytes.h"
#include "search/fast/file_search.h"
#include "search/fast/query.h"
#include "search/results/result_store.h"
#include "tests/fixture_tree.h"

namespace velmor {
namespace {

using namespace std::string_literals;
using velmor::testing::escaped;
using velmor::testing::FixtureTree;
using Rng = std::mt19937_64;

std::size_t pick(Rng& rng, std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(rng);
}
bool oneIn(Rng& rng, std::size_t n) {
    return pick(rng, 1, n) == 1;
}
template <typename T, std::size_t N>
const T& pickOf(Rng& rng, const T (&items)[N]) {
    return items[pick(rng, 0, N - 1)];
}

// ---- Encodings

enum class Form { kUtf8, kUtf8Bom, kUtf16LE, kUtf16BE, kUtf32LE, kUtf32BE };

std::size_t unitBytes(Form form) {
    switch (form) {
        case Form::kUtf16LE:
        case Form::kUtf16BE:
            return 2;
        case Form::kUtf32LE:
        case Form::kUtf32BE:
            return 4;
        default:
            return 1;
    }
}
bool bigEndian(Form form) {
    return form == Form::kUtf16BE || form == Form::kUtf32BE;
}

std::string byteOrderMark(Form form) {
    switch (form) {
        case Form::kUtf8:
            return "";
        case Form::kUtf8Bom:
            return "\xEF\xBB\xBF";
        case Form::kUtf16LE:
            return "\xFF\xFE";
        case Form::kUtf16BE:
            return "\xFE\xFF";
        case Form::kUtf32LE:
            return "\xFF\xFE\0\0"s;
        case Form::kUtf32BE:
            return "\0\0\xFE\xFF"s;
    }
    return "";
}

// One UTF-16 or UTF-32 code unit, which may be a value no scalar has (to make ill-formed text).
void appendUnit(std::string& out, std::uint32_t unit, Form form) {
    const std::size_t n = unitBytes(form);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t shift = 8 * (bigEndian(form) ? n - 1 - i : i);
        out.push_back(static_cast<char>((unit >> shift) & 0xFF));
    }
}

// Written here rather than taken from the engine, so that the input does not lean on what is
// under test.
void appendEncoded(std::string& out, char32_t c, Form form) {
    if (unitBytes(form) == 1) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    } else if (unitBytes(form) == 2 && c >= 0x10000) {
        appendUnit(out, 0xD800 + ((c - 0x10000) >> 10), form);
        appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), form);
    } else {
        appendUnit(out, c, form);
    }
}

std::string encode(std::u32string_view text, Form form, bool withMark = true) {
    std::string out = withMark ? byteOrderMark(form) : "";
    for (const char32_t c : text) appendEncoded(out, c, form);
    return out;
}
std::string utf8(std::u32string_view text) {
    return encode(text, Form::kUtf8);
}

// ---- Generated text

constexpr std::u32string_view kWords[] = {U"needle", U"kilo", U"cafe",  U"strasse", U"sigma",
                                          U"iota",   U"mass", U"ss",    U"ink",     U"x",
                                          U"mix",    U"elk",  U"alpha", U"be"};
constexpr std::u32string_view kGaps[] = {U" ", U" ", U"  ", U"\t", U";", U"`", U", ", U"."};
constexpr std::u32string_view kBreaks[] = {U"\n", U"\r",     U"\r\n",   U"\n\r",  U"\v",
                                           U"\f", U"\u0085", U"\u2028", U"\u2029"};
// Code points whose folding is easy to get wrong, and spellings that only canonical equivalence
// makes equal.
constexpr std::u32string_view kUnusual[] = {
    U"\u0130",       U"\u212A",        U"\u037E",        U"\u1FEF",        U"\u03A3",
    U"\u03C3",       U"\u03C2",        U"\u00DF",        U"\u1E9E",        U"\u00E9",
    U"e\u0301",      U"\u00C9",        U"E\u0301",       U"caf\u00E9",     U"cafe\u0301",
    U"\u0301",       U"q\u0323\u0301", U"q\u0301\u0323", U"e\u0323\u0301", U"e\u0301\u0323",
    U"\u1EB9\u0301", U"\u4E2D\u6587",  U"\u65E5\u672C",  U"\uD55C",        U"\u1112\u1161\u11AB",
    U"\U0001F600",   U"\U0001F9ED",    U"\uFFFD",        U"\u03A3\u0301",
};

std::u32string randomWord(Rng& rng) {
    std::u32string word(pickOf(rng, kWords));
    const bool upper = oneIn(rng, 6);
    for (char32_t& c : word) {
        if (upper || oneIn(rng, 5)) c = c - U'a' + U'A';
    }
    return word;
}

// One token of text; `unusual` out of 100 tokens are beyond ASCII.
std::u32string randomToken(Rng& rng, bool breaks, std::size_t unusual = 25) {
    const std::size_t roll = pick(rng, 0, 99);
    if (roll < unusual) return std::u32string(pickOf(rng, kUnusual));
    if (breaks && roll < unusual + 15) return std::u32string(pickOf(rng, kBreaks));
    if (roll < unusual + 35) return std::u32string(pickOf(rng, kGaps));
    return randomWord(rng);
}

std::u32string randomText(Rng& rng) {
    std::u32string text;
    const std::size_t tokens = oneIn(rng, 8) ? 0 : pick(rng, 1, 300);
    const std::size_t longLineAt = oneIn(rng, 24) ? pick(rng, 0, tokens) : tokens + 1;
    for (std::size_t i = 0; i <= tokens; ++i) {
        if (i == longLineAt) {  // tens of KB without a break
            const std::size_t end = text.size() + pick(rng, 10'000, 30'000);
            while (text.size() < end) text += randomToken(rng, false);
        }
        if (i < tokens) text += randomToken(rng, true);
    }
    return text;
}

// One small change that leaves the bytes ill-formed in their encoding.
void corrupt(std::string& bytes, Form form, Rng& rng) {
    const std::size_t mark = byteOrderMark(form).size();
    const std::size_t unit = unitBytes(form);
    const std::size_t at = mark + unit * pick(rng, 0, (bytes.size() - mark) / unit);
    std::string bad;
    switch (form) {
        case Form::kUtf8:
        case Form::kUtf8Bom: {
            constexpr std::string_view kIllFormed[] = {"\xFF", "\x80", "\xC0\xAF", "\xED\xA0\x80",
                                                       "\xF4\x90\x80\x80"};
            if (oneIn(rng, 5)) {
                bytes += "\xE4\xB8";  // a sequence cut off by the end of the file
                return;
            }
            bad = pickOf(rng, kIllFormed);
            break;
        }
        case Form::kUtf16LE:
        case Form::kUtf16BE:
            if (oneIn(rng, 3)) {
                bytes.push_back('a');  // odd length
                return;
            }
            appendUnit(bad, oneIn(rng, 2) ? 0xD800 : 0xDC00, form);  // an unpaired surrogate
            break;
        default:
            appendUnit(bad, oneIn(rng, 2) ? 0x110000 : 0xDFFF, form);
            break;
    }
    bytes.insert(at, bad);
}

constexpr Form kForms[] = {Form::kUtf8,    Form::kUtf8,    Form::kUtf8,    Form::kUtf8Bom,
                           Form::kUtf16LE, Form::kUtf16BE, Form::kUtf32LE, Form::kUtf32BE};

// A name of raw bytes: words, letters beyond ASCII, ill-formed bytes, spaces, even a line break.
std::string randomName(Rng& rng) {
    constexpr std::string_view kIllFormed[] = {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\x80"};
    std::string name = oneIn(rng, 6) ? "." : "";
    const std::size_t tokens = pick(rng, 1, 3);
    for (std::size_t i = 0; i < tokens; ++i) {
        const std::size_t roll = pick(rng, 0, 9);
        if (roll < 5) {
            name += utf8(randomWord(rng));
        } else if (roll < 7) {
            name += utf8(pickOf(rng, kUnusual));
        } else if (roll < 8) {
            name += pickOf(rng, kIllFormed);
        } else {
            name += oneIn(rng, 4) ? "\n" : oneIn(rng, 2) ? " " : "-";
        }
    }
    return name;
}

struct GeneratedTree {
    FixtureTree fixture;
    std::vector<std::u32string> texts;  // of its files, to cut queries from
};

// What a reader that the file permissions hold (AsUnprivileged) cannot read, the same in every
// tree, with names the generator never makes: a folder closed to all; a folder it may list but
// not enter, with a file, a folder and a pipe; a file closed to all, and a link to it. So two
// folders cannot be read (the closed one, and the one in the folder it may not enter) and three
// files (the pipe is no file to read).
constexpr std::uint64_t kUnreadableFolders = 2;
constexpr std::uint64_t kUnreadableFiles = 3;
void addUnreadable(const FixtureTree& fixture) {
    fixture.file("(shut)/inside", "a needle\n");
    fixture.file("(listed only)/file", "a needle\n");
    fixture.file("(listed only)/folder/inside", "a needle\n");
    fixture.fifo("(listed only)/pipe");
    fixture.file("(unreadable).txt", "a needle\n");
    fixture.link("(to unreadable)", fixture.at("(unreadable).txt"));
    ::chmod(fixture.at("(shut)").c_str(), 0);
    ::chmod(fixture.at("(listed only)").c_str(), 0444);
    ::chmod(fixture.at("(unreadable).txt").c_str(), 0);
}

void fillRandomTree(GeneratedTree& tree, Rng& rng) {
    const FixtureTree& fixture = tree.fixture;
    std::vector<std::string> folders = {""};
    std::vector<std::string> files;
    std::set<std::string> taken;
    const auto freshPath = [&](const std::string& folder) {
        for (;;) {
            const std::string path = (folder.empty() ? "" : folder + "/") + randomName(rng);
            if (taken.insert(path).second) return path;
        }
    };
    const std::size_t folderCount = pick(rng, 3, 20);
    for (std::size_t i = 0; i < folderCount; ++i) {
        const std::string path = freshPath(folders[pick(rng, 0, folders.size() - 1)]);
        fixture.folder(path);
        folders.push_back(path);
    }
    // More files than one batch of the fast engine holds, so that batches meet out of order.
    const std::size_t fileCount = pick(rng, 40, 90);
    for (std::size_t i = 0; i < fileCount; ++i) {
        const std::string path = freshPath(folders[pick(rng, 0, folders.size() - 1)]);
        std::u32string text = randomText(rng);
        const Form form = pickOf(rng, kForms);
        std::string bytes = encode(text, form);
        if (oneIn(rng, 6)) corrupt(bytes, form, rng);
        fixture.file(path, bytes);
        files.push_back(path);
        tree.texts.push_back(std::move(text));
    }
    const std::size_t linkCount = pick(rng, 3, 8);
    for (std::size_t i = 0; i < linkCount; ++i) {
        const std::string path = freshPath(folders[pick(rng, 0, folders.size() - 1)]);
        switch (pick(rng, 0, 3)) {
            case 0:
            case 1:
                fixture.link(path, fixture.at(files[pick(rng, 0, files.size() - 1)]));
                break;
            case 2:
                fixture.link(path, fixture.at(folders[pick(rng, 0, folders.size() - 1)]));
                break;
            default:
                fixture.link(path, oneIn(rng, 2) ? "missing" : fixture.at("no/such/file"));
        }
    }
    fixture.fifo(freshPath(folders[pick(rng, 0, folders.size() - 1)]));
    addUnreadable(fixture);
}

char32_t flipCase(char32_t c, Rng& rng) {
    constexpr std::pair<char32_t, char32_t> kPairs[] = {
        {U'\u03C3', U'\u03A3'}, {U'\u00E9', U'\u00C9'}, {U'\u00DF', U'\u1E9E'}};
    if (oneIn(rng, 2)) return c;
    if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    for (const auto& [lower, upper] : kPairs) {
        if (c == lower) return upper;
        if (c == upper) return lower;
    }
    return c;
}

// A few code points of one line of a file, cut anywhere (even between a letter and its mark).
std::string queryFrom(const std::vector<std::u32string>& texts, Rng& rng) {
    for (;;) {
        const std::u32string& text = texts[pick(rng, 0, texts.size() - 1)];
        if (text.empty()) continue;
        std::u32string cut = text.substr(pick(rng, 0, text.size() - 1), pick(rng, 1, 6));
        cut.resize(std::min(cut.size(), cut.find_first_of(U"\n\r\v\f\u0085\u2028\u2029")));
        if (cut.empty()) continue;
        for (char32_t& c : cut) c = flipCase(c, rng);
        return utf8(cut);
    }
}

// Queries aimed at the shortcuts of the fast engine: ASCII candidates that code points beyond
// ASCII fold to, queries without ASCII, marks, line breaks, ill-formed bytes.
const std::string kTrickyQueries[] = {
    "i",
    "k",
    ";",
    "`",
    "\xC4\xB0",  // İ: folds to i and a combining dot
    "\xCF\x83",  // σ
    "\xCE\xA3",  // Σ
    "\xCF\x82",  // ς, which folding keeps apart from σ
    "\xC3\x9F",  // ß
    "ss",
    "\xC3\xA9",   // é, precomposed
    "e\xCC\x81",  // é, decomposed
    "q\xCC\x81",  // a letter and mark with no precomposed form
    "cafe",
    "caf\xC3\xA9",
    "needle",
    "e k",           // a space; K and the Kelvin sign both fold to k
    "\n",            // matches no line, only names
    "\xCC\x81",      // a combining mark alone
    "\xE4\xB8\xAD",  // 中
    "\xED\x95\x9C",  // 한, also spelled as three jamo
    "\xF0\x9F\x98\x80",
    "\xFF",  // shown as U+FFFD
};

// ---- Running the engines

// One file's entry (line 0, its text the name) or one of its line hits; the path is below the
// searched folder.
struct Hit {
    std::string path;
    std::int64_t line;
    std::string text;
    bool nameMatched;
    friend bool operator==(const Hit&, const Hit&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Hit& h) {
        return os << '"' << escaped(h.path) << "\":" << h.line << " \"" << escaped(h.text) << '"'
                  << (h.nameMatched ? " (name matched)" : "");
    }
};

// While it lives, the process reads files as an unprivileged user would: the effective user and
// group "nobody" where it runs as root, who may read anything, for every thread (glibc changes
// them for all). So the folders and files a tree closes off are unreadable to the engines.
class AsUnprivileged {
  public:
    AsUnprivileged() : wasRoot_(::geteuid() == 0) {
        if (wasRoot_ && (::setegid(65534) != 0 || ::seteuid(65534) != 0)) {
            ADD_FAILURE() << "cannot search as nobody: " << std::strerror(errno);
        }
    }
    ~AsUnprivileged() {
        if (wasRoot_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
    }
    AsUnprivileged(const AsUnprivileged&) = delete;
    AsUnprivileged& operator=(const AsUnprivileged&) = delete;

  private:
    bool wasRoot_;
};

// Through the store the window keeps its results in, which takes over the texts that the fast
// engine offers instead of copying them; `stats` gets what the search counted.
std::vector<Hit> search(const FixtureTree& tree, std::string_view query,
                        const SearchOptions& options, SearchStats* stats = nullptr) {
    ResultStore store;
    const SearchStats counted = runSearch(FolderLocation::fromPath(tree.root()), query, options,
                                          [&](const FileHits& file) { store.append(file); });
    if (stats != nullptr) *stats = counted;
    std::vector<Hit> hits;
    const std::size_t prefix = tree.root().size() + 1;
    std::string_view lastPath;
    for (const SearchResult record : store) {
        const std::string path(
            record.filePath().substr(std::min(prefix, record.filePath().size())));
        if (record.filePath() != lastPath) {
            hits.push_back({path, 0, std::string(record.fileName()), record.matchedInFileName()});
            lastPath = record.filePath();
        }
        if (record.line())
            hits.push_back({path, *record.lineNumber(), std::string(*record.line()), false});
    }
    return hits;
}

std::string hitAt(const std::vector<Hit>& hits, std::size_t i) {
    if (i >= hits.size()) return "<none>";
    std::ostringstream out;
    out << hits[i];
    return out.str();
}

// What a search passed over, as one line for a message.
std::string passedOver(const SearchStats& stats) {
    return std::to_string(stats.unreadableFolders) + " unreadable folders, " +
           std::to_string(stats.unreadableFiles) + " unreadable files, " +
           std::to_string(stats.filesNotText) + " not text";
}

// Searches with the reference engine and with the fast one on one thread, a few, and the default
// of one per core (more threads than batches), all as an unprivileged reader; expects the same
// hits from all and the same counts of what they passed over (of files only where a line may
// hold the query: else the fast engine reads no file), and gives the reference's hits, and its
// counts in `stats`.
std::vector<Hit> expectEnginesAgree(const FixtureTree& tree, std::string_view query,
                                    SearchStats* stats = nullptr) {
    const AsUnprivileged unprivileged;
    SearchStats reference;
    const std::vector<Hit> expected = search(tree, query, {Engine::kReference, 0}, &reference);
    if (stats != nullptr) *stats = reference;
    const bool readsFiles = SearchQuery(query).canMatchLines();
    for (const ColdOpens opens : {ColdOpens::kAutomatic, ColdOpens::kHandedOver}) {
        for (const unsigned threads : {1u, 4u, 0u}) {
            SearchStats fast;
            const std::vector<Hit> actual =
                search(tree, query, {Engine::kFast, threads, opens}, &fast);
            const std::string engine =
                "fast engine on " +
                (threads == 0
                     ? "one thread per core"s
                     : (threads == 1 ? "1 thread"s : std::to_string(threads) + " threads")) +
                (opens == ColdOpens::kHandedOver ? ", opens handed over" : "");
            const bool countsAgree =
                fast.unreadableFolders == reference.unreadableFolders &&
                (!readsFiles || (fast.unreadableFiles == reference.unreadableFiles &&
                                 fast.filesNotText == reference.filesNotText));
            EXPECT_TRUE(countsAgree) << engine << ": " << passedOver(fast) << ", the reference "
                                     << passedOver(reference);
            if (actual == expected) continue;
            std::size_t i = 0;
            while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
            ADD_FAILURE() << engine << ": " << actual.size() << " hits, the reference "
                          << expected.size() << "; first difference at " << i
                          << "\n  reference: " << hitAt(expected, i)
                          << "\n  fast:      " << hitAt(actual, i);
        }
    }
    return expected;
}

std::size_t lineHitsOf(const std::vector<Hit>& hits) {
    return static_cast<std::size_t>(
        std::count_if(hits.begin(), hits.end(), [](const Hit& h) { return h.line > 0; }));
}

TEST(EngineDifferential, RandomTreesGiveTheReferenceHits) {
    constexpr std::uint64_t kSeeds = 6;
    constexpr std::size_t kQueriesFromContents = 8;
    std::size_t lineHits = 0;
    std::uint64_t notText = 0;
    for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
        Rng rng(seed);
        GeneratedTree tree;
        fillRandomTree(tree, rng);
        std::vector<std::string> queries(std::begin(kTrickyQueries), std::end(kTrickyQueries));
        for (std::size_t i = 0; i < kQueriesFromContents; ++i) {
            queries.push_back(queryFrom(tree.texts, rng));
        }
        for (const std::string& query : queries) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", query \"" + escaped(query) + "\"");
            SearchStats stats;
            lineHits += lineHitsOf(expectEnginesAgree(tree.fixture, query, &stats));
            EXPECT_EQ(stats.unreadableFolders, kUnreadableFolders);
            if (SearchQuery(query).canMatchLines()) {
                EXPECT_EQ(stats.unreadableFiles, kUnreadableFiles);
                notText += stats.filesNotText;
            }
        }
    }
    // Guards the generator: trees without line hits, or without files that are not text, would
    // make the comparison pass vacuously.
    EXPECT_GT(lineHits, 1000u);
    EXPECT_GT(notText, 0u);
}

// ---- Files of several read pieces

constexpr std::size_t kPiece = kPieceBytes;

// Where the reads of a file larger than a piece end: after its small first piece, then a piece
// further each time.
std::size_t readBoundary(std::size_t i) {
    return kFirstPieceOfLargeFile + i * kPiece;
}

// Encoded text built so that chosen code points fall at chosen byte offsets of the file.
class PlacedText {
  public:
    PlacedText(Form form, bool breaks)
        : form_(form), breaks_(breaks), bytes_(byteOrderMark(form)) {}

    void append(std::u32string_view text) {
        for (const char32_t c : text) appendEncoded(bytes_, c, form_);
    }

    // Long lines, and few of them with letters beyond ASCII, since these files are large and the
    // reference engine folds every line.
    void fillTo(std::size_t offset, Rng& rng) {
        while (bytes_.size() + 64 < offset) {
            // One draw for each token: these files take millions of them.
            const std::uint64_t r = rng();
            const std::size_t roll = r % 1000;
            if (roll < 2) {
                append(kUnusual[(r >> 10) % std::size(kUnusual)]);
            } else if (breaks_ && roll < 20) {
                append(kBreaks[(r >> 10) % std::size(kBreaks)]);
            } else if (roll < 300) {
                append(kGaps[(r >> 10) % std::size(kGaps)]);
            } else {
                const std::u32string_view word = kWords[(r >> 10) % std::size(kWords)];
                const bool mixedCase = r >> 63;
                for (std::size_t i = 0; i < word.size(); ++i) {
                    const bool upper = mixedCase && ((r >> (20 + i)) & 1);
                    appendEncoded(bytes_, upper ? word[i] - U'a' + U'A' : word[i], form_);
                }
            }
        }
        while (bytes_.size() < offset) append(U"x");
    }
    // `text` so that `boundary` falls `splitBytes` bytes into its encoding.
    void placeAcross(std::size_t boundary, std::u32string_view text, std::size_t splitBytes,
                     Rng& rng) {
        fillTo(boundary - splitBytes, rng);
        append(text);
    }
    std::size_t encodedSize(std::u32string_view text) const {
        return encode(text, form_, false).size();
    }

    std::string& bytes() { return bytes_; }

  private:
    Form form_;
    bool breaks_;
    std::string bytes_;
};

// Text put across a piece boundary: the boundary falls after `split` code points of `text` and
// `extraBytes` bytes into the encoding of the next one.
struct Crossing {
    std::u32string_view text;
    std::size_t split;
    std::size_t extraBytes = 0;
};

struct LargeFile {
    const char* name;
    Form form;
    bool breaks;                      // false: one long line from the start to the last crossing
    std::vector<Crossing> crossings;  // the i-th across readBoundary(i)
    std::string illFormed = "";       // put at `illFormedAt`, in the middle of a read
    std::size_t illFormedAt = 0;
};

TEST(EngineDifferential, PieceBoundariesOfLargeFilesGiveTheReferenceHits) {
    const std::vector<LargeFile> files = {
        {"breaks.txt",
         Form::kUtf8,
         true,
         {{U"needle\r\nneedle", 7},
          {U"needle\n\rneedle", 7},
          {U"needle\rneedle", 7},
          {U"needle\u0085needle", 6, 1},
          {U"needle\u2028needle", 6, 1},
          {U"needle\u2029needle", 6, 2}}},
        {"characters.txt",
         Form::kUtf8Bom,
         true,
         {{U"caf\u00E9 needle", 3, 1},
          {U"\U0001F600needle", 0, 1},
          {U"\U0001F600needle", 0, 3},
          {U"\u212Ailo", 0, 2},
          {U"cafe\u0301", 4, 1}}},
        {"matches.txt", Form::kUtf8, true, {{U"needle\n", 6}, {U"NeeDle", 3}, {U"\nneedle", 1}}},
        {"long-line.txt",
         Form::kUtf8,
         false,
         {{U"needle", 3}, {U"NEEDLE", 0}, {U"x\r\nneedle\nshort", 2}}},
        {"needle-ill-formed-late.txt",
         Form::kUtf8,
         true,
         {{U"needle", 3}, {U"needle", 3}},
         "\xFF",
         readBoundary(0) + kPiece / 2},
        {"needle-ill-formed-early.txt", Form::kUtf8, true, {{U"needle", 3}}, "\x80", 1000},
        {"utf16le.txt",
         Form::kUtf16LE,
         true,
         {{U"needle\U0001F600needle", 6, 2}, {U"needle\r\nneedle", 7}}},
        {"utf16be.txt", Form::kUtf16BE, true, {{U"caf\u00E9\u2029needle", 5}, {U"needle", 3}}},
        {"needle-unpaired.utf16",
         Form::kUtf16LE,
         true,
         {{U"needle", 3}, {U"needle", 3}},
         "\x00\xDC"s,
         readBoundary(0) + kPiece / 2},
        {"utf32le.txt", Form::kUtf32LE, true, {{U"needle\r\nneedle", 7}}},
        {"utf32be.txt", Form::kUtf32BE, true, {{U"\U0001F600needle\nneedle", 1}}},
    };
    const std::string queries[] = {
        "needle", "kilo", "caf\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x98\x80", "\xCC\x81",
    };

    // The boundaries are fixed; only the filler between them comes from the seed.
    constexpr std::uint64_t kSeed = 0;
    Rng rng(kSeed);
    FixtureTree tree;
    for (const LargeFile& file : files) {
        PlacedText text(file.form, file.breaks);
        for (std::size_t i = 0; i < file.crossings.size(); ++i) {
            const Crossing& c = file.crossings[i];
            text.placeAcross(readBoundary(i), c.text,
                             text.encodedSize(c.text.substr(0, c.split)) + c.extraBytes, rng);
        }
        // Past the second read's end at least, so that each file is read as a large one.
        const std::size_t end = std::max(text.bytes().size(), readBoundary(1));
        text.fillTo(end + pick(rng, 0, 3000) * unitBytes(file.form), rng);
        if (!file.illFormed.empty()) text.bytes().insert(file.illFormedAt, file.illFormed);
        tree.file(file.name, text.bytes());
    }
    // Files that end about the end of a read: of about one piece (read whole up to a byte short
    // of it, in two reads from there on), or of the second read of a larger file. Each ends just
    // before that end, at it, or one byte past it, cutting its last CR LF in two.
    for (const std::size_t end : {kPiece, readBoundary(1)}) {
        PlacedText start(Form::kUtf8, true);
        start.fillTo(end - 8, rng);
        const std::string size = std::to_string(end);
        tree.file(size + "-less-a-byte.txt", start.bytes() + "needle\r");
        tree.file(size + ".txt", start.bytes() + "xneedle\r");
        tree.file(size + "-and-a-byte.txt", start.bytes() + "xneedle\r\n");
    }

    for (const std::string& query : queries) {
        SCOPED_TRACE("seed " + std::to_string(kSeed) + ", query \"" + escaped(query) + "\"");
        expectEnginesAgree(tree, query);
    }
}

// Files large enough to be searched in parts on several threads: text across the part boundaries
// (the BOM moves them by its length), a line as long as several parts, and a part with an
// ill-formed byte, whose file then gives no line hits.
TEST(EngineDifferential, PartBoundariesOfLargeFilesGiveTheReferenceHits) {
    struct PartFile {
        const char* name;
        Form form;
        bool breaks;
        std::vector<Crossing> crossings;  // the i-th across the boundary of part i + 1
        bool illFormed = false;
    };
    const std::vector<PartFile> files = {
        {"parts-breaks.txt",
         Form::kUtf8,
         true,
         {{U"needle\r\nneedle", 7},
          {U"needle\u0085needle", 6, 1},
          {U"needle\u2028needle", 6, 2},
          {U"needle\n\rneedle", 7},
          {U"needle\rneedle", 7}}},
        {"parts-bom.txt",
         Form::kUtf8Bom,
         true,
         {{U"needle\nneedle", 7}, {U"NEEDLE", 3}, {U"caf\u00E9 needle", 3, 1}, {U"\nneedle", 0}}},
        {"parts-long-line.txt", Form::kUtf8, false, {{U"needle", 3}, {U"x", 0}, {U"NEEDLE", 6}}},
        {"needle-parts-ill-formed.txt", Form::kUtf8, true, {{U"needle", 3}, {U"needle", 3}}, true},
    };
    Rng rng(1);
    FixtureTree tree;
    for (const PartFile& file : files) {
        PlacedText text(file.form, file.breaks);
        const std::size_t start = text.bytes().size();  // the mark's length
        for (std::size_t i = 0; i < file.crossings.size(); ++i) {
            const Crossing& c = file.crossings[i];
            text.placeAcross(start + (i + 1) * kPartBytes, c.text,
                             text.encodedSize(c.text.substr(0, c.split)) + c.extraBytes, rng);
        }
        text.fillTo(std::max<std::size_t>(text.bytes().size(), kPartsFrom) + 1000, rng);
        text.append(U"\nlast needle");
        if (file.illFormed) text.bytes()[start + 2 * kPartBytes + 100] = '\xFF';
        tree.file(file.name, text.bytes());
    }
    for (const char* query : {"needle", "caf\xC3\xA9"}) {
        SCOPED_TRACE(std::string("query ") + query);
        const std::vector<Hit> hits = expectEnginesAgree(tree, query);
        if (std::string_view(query) == "needle") {
            EXPECT_GT(lineHitsOf(hits), 20u);
        }
    }
}

}  // namespace
}  // namespace velmor
