/*
 * Turns resource source text into a list of entries and message symbols. A Lexer splits the text
 * into words, numbers, strings and the punctuation { } and comma, skipping # and // comments and
 * counting lines. The Parser keeps one token of lookahead in tok_ and dispatches on each top-level
 * keyword. Every entry is tagged with the language set by the last LANGUAGE statement. A repeated
 * kind, id and language, or a second VERSIONINFO, stops parsing with a ParseError naming the file
 * and line. String and message texts become UTF-16 little-endian bytes, and version information is
 * gathered into a VersionInfo that buildVersionBlock serializes.
 */
#include "rcx_parser.h"

#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "version_block.h"
#include "win/text.h"

namespace orvik::rc {
namespace {

using win::rsrc::Entry;
using win::rsrc::Kind;

// One lexical unit. line is the line where the token starts, taken after leading space and
// comments are skipped. number is set only for Number tokens, and text is empty only for End.
struct Token {
    enum Type { Word, Number, String, Punct, End } type;
    std::string text;  // word, punctuation, or decoded UTF-8 string
    uint64_t number = 0;
    int line = 0;
};

// Keeps references to the source text and file name, not copies, so both must outlive it; pos_ and
// line_ advance together as characters are consumed.
class Lexer {
public:
    Lexer(const std::string& text, const std::string& file) : s_(text), file_(file) {}

    // Every syntax error goes through here, so messages read file:line: what. ParseError is not a
    // std::logic_error, so the catch around the number conversion below does not swallow it.
    [[noreturn]] void fail(int line, const std::string& what) const {
        throw ParseError(file_ + ":" + std::to_string(line) + ": " + what);
    }

    // Reads one token starting at pos_; once the text is used up it returns End, and it keeps
    // returning End on later calls.
    Token next() {
        skipSpaceAndComments();
        Token t{Token::End, {}, 0, line_};
        if (pos_ >= s_.size()) return t;
        char c = s_[pos_];
        if (c == '"') {
            t.type = Token::String;
            t.text = stringLiteral();
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            t.type = Token::Number;
            size_t start = pos_;
            while (pos_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            t.text = s_.substr(start, pos_ - start);
            try {
                size_t used = 0;
                // Base 0 takes the base from the text: 0x1F is 31, a leading zero means octal so
                // 010 is 8, and anything else is decimal. Both invalid_argument and out_of_range
                // derive from std::logic_error and land in the catch.
                t.number = std::stoull(t.text, &used, 0);
                // used falls short when trailing characters are not digits of the chosen base, as
                // in 12ab, or 09 where the octal read stops after the 0.
                if (used != t.text.size()) fail(line_, "bad number '" + t.text + "'");
            } catch (const std::logic_error&) {
                fail(line_, "bad number '" + t.text + "'");
            }
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t.type = Token::Word;
            size_t start = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
            t.text = s_.substr(start, pos_ - start);
        } else if (c == '{' || c == '}' || c == ',') {
            t.type = Token::Punct;
            t.text = std::string(1, c);
            ++pos_;
        } else {
            // Any other character, including a lone '/', is an error.
            fail(line_, std::string("unexpected character '") + c + "'");
        }
        return t;
    }

private:
    // Stops at the first character that can begin a token. A comment runs up to its newline, which
    // the next pass counts, so line_ stays right.
    void skipSpaceAndComments() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '#' || (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/')) {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                return;
            }
        }
    }

    // Reads exactly count hex digits and returns their value, failing if fewer characters remain;
    // the digits 41 yield 0x41.
    unsigned hexDigits(size_t count) {
        if (pos_ + count > s_.size()) fail(line_, "short escape");
        unsigned v = 0;
        for (size_t i = 0; i < count; ++i) {
            char h = s_[pos_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) fail(line_, "bad hex escape");
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
        }
        return v;
    }

    // Raw bytes between escapes are gathered as UTF-8 and converted to UTF-16 in runs, each escape
    // is appended as one UTF-16 unit, and the whole is converted back to UTF-8 at the end. A
    // literal cannot cross a line break.
    std::string stringLiteral() {
        ++pos_;  // opening quote
        std::u16string out;
        std::string pendingUtf8;
        // Converts the bytes gathered so far; it runs before each escape is appended so plain text
        // and escapes keep their order.
        auto flush = [&] {
            out += win::toUtf16(pendingUtf8);
            pendingUtf8.clear();
        };
        while (true) {
            if (pos_ >= s_.size() || s_[pos_] == '\n') fail(line_, "unterminated string");
            char c = s_[pos_++];
            if (c == '"') break;
            if (c != '\\') {
                pendingUtf8 += c;
                continue;
            }
            if (pos_ >= s_.size()) fail(line_, "unterminated string");
            char e = s_[pos_++];
            flush();
            switch (e) {
                case 'r': out += u'\r'; break;
                case 'n': out += u'\n'; break;
                case 't': out += u'\t'; break;
                case '0': out += u'\0'; break;
                case '\\': out += u'\\'; break;
                case '"': out += u'"'; break;
                // An x escape gives a unit from 0 to 0xFF and a u escape one from 0 to 0xFFFF,
                // each stored as a single UTF-16 unit rather than as UTF-8 bytes.
                case 'x': out += static_cast<char16_t>(hexDigits(2)); break;
                case 'u': out += static_cast<char16_t>(hexDigits(4)); break;
                default: fail(line_, std::string("unknown escape \\") + e);
            }
        }
        // Converts the tail after the closing quote; an empty literal yields an empty string.
        flush();
        return win::toUtf8(out);
    }

    const std::string& s_;
    const std::string& file_;
    size_t pos_ = 0;
    int line_ = 1;
};

// Encodes UTF-8 text as UTF-16 little-endian bytes with no terminator, two bytes per unit: "Hi"
// becomes 48 00 69 00.
std::vector<uint8_t> utf16Bytes(const std::string& utf8) {
    std::u16string text = win::toUtf16(utf8);
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    return bytes;
}

// Recursive-descent parser over Lexer tokens. It fills result_ in source order and tracks ids and
// symbol names across the whole file.
class Parser {
public:
    // Reads the first token at once, so tok_ always holds the next unconsumed token.
    Parser(const std::string& text, const std::string& file) : lex_(text, file) { advance(); }

    // Loops over top-level statements until End. Each must open with a keyword, and LANGUAGE
    // affects only the entries after it.
    CompiledResources run() {
        while (tok_.type != Token::End) {
            std::string keyword = expectWord();
            if (keyword == "LANGUAGE") {
                language_ = static_cast<uint16_t>(expectNumber(0xFFFF));
            } else if (keyword == "STRINGTABLE") {
                entriesOf([this] { stringEntry(); });
            } else if (keyword == "MESSAGETABLE") {
                entriesOf([this] { messageEntry(); });
            } else if (keyword == "VERSIONINFO") {
                versionInfo();
            } else {
                lex_.fail(line_, "unknown statement '" + keyword + "'");
            }
        }
        // Moves the result out, so run is meant to be called once per Parser.
        return std::move(result_);
    }

private:
    // line_ follows the current token so errors point at the token being examined, not at where
    // the lexer stopped.
    void advance() {
        tok_ = lex_.next();
        line_ = tok_.line;
    }
    bool atPunct(char c) const { return tok_.type == Token::Punct && tok_.text[0] == c; }
    void expectPunct(char c) {
        if (!atPunct(c)) lex_.fail(line_, std::string("expected '") + c + "'");
        advance();
    }
    std::string expectWord() {
        if (tok_.type != Token::Word) lex_.fail(line_, "expected a keyword or name");
        std::string w = tok_.text;
        advance();
        return w;
    }
    // max bounds the value, such as 0xFFFF for ids and codes and 0xFFF for facilities; a larger
    // number fails instead of being cut short by the callers' casts.
    uint64_t expectNumber(uint64_t max) {
        if (tok_.type != Token::Number) lex_.fail(line_, "expected a number");
        if (tok_.number > max) lex_.fail(line_, "number out of range: " + tok_.text);
        uint64_t v = tok_.number;
        advance();
        return v;
    }
    // Joins adjacent string literals, so "ab" "cd" gives abcd. At least one string is required.
    std::string expectText() {
        if (tok_.type != Token::String) lex_.fail(line_, "expected a string");
        std::string text;
        while (tok_.type == Token::String) {
            text += tok_.text;
            advance();
        }
        return text;
    }

    // Runs entry once when no brace follows, or repeatedly until the closing brace. Reaching End
    // inside the braces is an error, and an empty block adds nothing.
    template <class F>
    void entriesOf(F entry) {
        if (!atPunct('{')) return entry();
        advance();
        while (!atPunct('}')) {
            if (tok_.type == Token::End) lex_.fail(line_, "missing '}'");
            entry();
        }
        advance();
    }

    // Rejects a second entry with the same kind, id and language; the same id under another
    // LANGUAGE is accepted.
    void add(Kind kind, uint32_t id, std::vector<uint8_t> data) {
        if (!seen_.insert({kind, id, language_}).second)
            lex_.fail(line_, "duplicate id " + std::to_string(id) + " for language " + std::to_string(language_));
        result_.entries.push_back(Entry{kind, id, language_, std::move(data)});
    }

    void stringEntry() {
        auto id = static_cast<uint32_t>(expectNumber(0xFFFF));
        add(Kind::String, id, utf16Bytes(expectText()));
    }

    void messageEntry() {
        static const std::map<std::string, uint32_t> severities = {
            {"Success", 0}, {"Informational", 1}, {"Warning", 2}, {"Error", 3}};
        auto code = static_cast<uint32_t>(expectNumber(0xFFFF));
        std::string severity = expectWord();
        auto found = severities.find(severity);
        if (found == severities.end()) lex_.fail(line_, "unknown severity '" + severity + "'");
        auto facility = static_cast<uint32_t>(expectNumber(0xFFF));
        std::string symbol = expectWord();
        // Severity fills bits 30-31, facility bits 16-27 and code bits 0-15: Informational (1),
        // facility 7 and code 1 give 0x40070001.
        uint32_t id = (found->second << 30) | (facility << 16) | code;
        add(Kind::Message, id, utf16Bytes(expectText()));
        // A symbol name repeated in a later message keeps the id of its first use, and only that
        // first appearance is listed.
        if (symbols_.insert(symbol).second) result_.symbols.push_back({symbol, id});
    }

    uint32_t versionPart() { return static_cast<uint32_t>(expectNumber(0xFFFF)); }

    // Reads four comma-separated 16-bit parts into two 32-bit words: 1,0,0,1 gives ms 0x00010000
    // and ls 0x00000001.
    void versionPair(uint32_t& ms, uint32_t& ls) {
        uint32_t v[4];
        for (int i = 0; i < 4; ++i) {
            if (i) expectPunct(',');
            v[i] = versionPart();
        }
        ms = (v[0] << 16) | v[1];
        ls = (v[2] << 16) | v[3];
    }

    // Requires a braced block and allows only one VERSIONINFO per file, stored as Version id 1
    // under the current language. Items may come in any order; a repeated scalar or version item
    // overwrites the earlier one, while STRINGS blocks accumulate.
    void versionInfo() {
        if (haveVersion_) lex_.fail(line_, "a second VERSIONINFO");
        haveVersion_ = true;
        win::rsrc::VersionInfo info;
        // Fields set here are defaults that the block's scalar items can override; fields 2 to 5
        // are filled only by FILEVERSION and PRODUCTVERSION.
        auto& f = info.fixed;
        f[0] = 0xFEEF04BD;  // signature
        f[1] = 0x00010000;  // structure version
        f[6] = 0x3F;        // flags mask
        f[8] = 0x40004;     // VOS_NT_WINDOWS32
        f[9] = 1;           // VFT_APP
        // Maps each scalar keyword to its index in the fixed fields; each takes a full 32-bit
        // number.
        static const std::map<std::string, size_t> scalars = {
            {"FILEFLAGSMASK", 6}, {"FILEFLAGS", 7}, {"FILEOS", 8}, {"FILETYPE", 9}, {"FILESUBTYPE", 10}};
        expectPunct('{');
        while (!atPunct('}')) {
            std::string keyword = expectWord();
            if (keyword == "FILEVERSION") {
                versionPair(f[2], f[3]);
            } else if (keyword == "PRODUCTVERSION") {
                versionPair(f[4], f[5]);
            } else if (auto s = scalars.find(keyword); s != scalars.end()) {
                f[s->second] = static_cast<uint32_t>(expectNumber(0xFFFFFFFF));
            } else if (keyword == "STRINGS") {
                stringBlock(info);
            } else {
                lex_.fail(line_, "unknown VERSIONINFO item '" + keyword + "'");
            }
        }
        advance();
        // Built only after the closing brace, so every item and string block is already in info.
        add(Kind::Version, 1, win::rsrc::buildVersionBlock(info));
    }

    // The block name splits into a language in its high 16 bits and a code page in its low 16
    // bits: 040904B0 gives 0x0409 and 0x04B0.
    void stringBlock(win::rsrc::VersionInfo& info) {
        std::string block = expectText();
        size_t used = 0;
        unsigned long code = 0;
        try {
            // A name stoul cannot parse leaves used at 0, so the size check below reports it with
            // its own message.
            code = std::stoul(block, &used, 16);
        } catch (const std::logic_error&) {
        }
        if (block.size() != 8 || used != 8) lex_.fail(line_, "STRINGS block name must be 8 hex digits (language, code page)");
        info.translations.push_back({static_cast<uint16_t>(code >> 16), static_cast<uint16_t>(code & 0xFFFF)});
        expectPunct('{');
        while (!atPunct('}')) {
            if (expectWord() != "VALUE") lex_.fail(line_, "expected VALUE");
            if (tok_.type != Token::String) lex_.fail(line_, "expected a value name");
            std::string key = tok_.text;
            advance();
            std::string value = expectText();
            // Each value is stored with its block name, so the values of several STRINGS blocks
            // stay apart.
            info.values.push_back({win::toUtf16(block), win::toUtf16(key), win::toUtf16(value)});
        }
        advance();
    }

    Lexer lex_;
    Token tok_;
    int line_ = 1;
    // Language used until the first LANGUAGE statement.
    uint16_t language_ = 0x0409;
    bool haveVersion_ = false;
    // Kind, id and language of every entry added so far, used to catch duplicates.
    std::set<std::tuple<Kind, uint32_t, uint16_t>> seen_;
    std::set<std::string> symbols_;
    CompiledResources result_;
};

}  // namespace

// The Parser holds references to text and fileName, which outlive it because run completes inside
// this call; the first error throws ParseError.
CompiledResources parseResourceSource(const std::string& text, const std::string& fileName) {
    return Parser(text, fileName).run();
}

}  // namespace orvik::rc
