// JSON text rewritten compactly in one pass, without building its value:
// what converting a JSON document to JSON needs, in the memory of its text
// and the result alone. Bounds: the open objects' keys are text of the input;
// the result is at most about 4.5 times the input (an exponent written out,
// "1e15" as "1000000000000000.0"), as on the tree road. It is written straight
// into a string made the size of the input (compact text is rarely longer),
// which grows as strings do when it is not enough (holding up to three times
// the result for a moment, the old buffer and one twice its size).
#include "core/json.h"
#include "core/json_text_sink.h"
#include "core/lexer.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace json {

namespace {

// Reads the grammar the tree reader reads, writing each token as write()
// would write it from the tree. Anything the tree reader words as a fault,
// an object that repeats a key (the tree keeps its first position and last
// value) or a nesting deeper than the reader allows stops the pass: the
// caller then takes the tree road, which answers exactly.
class Rewriter {
public:
    // Writes into `out`, which holds exactly the text written once the
    // rewriter goes.
    Rewriter(std::string_view text, std::string &out) : s_(text), sink_(out) {}

    bool run() {
        if (!value()) return false;
        skip_ws();
        return i_ == s_.size();
    }

private:
    bool at_end() const { return i_ >= s_.size(); }

    void skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++i_;
        }
    }

    void put(char c) {
        sink_.room(1);
        sink_.put(c);
    }

    bool value() {
        skip_ws();
        if (at_end()) return false;
        switch (s_[i_]) {
        case 'n': return literal("null");
        case 't': return literal("true");
        case 'f': return literal("false");
        case '"': {
            // Most strings are written as they stand in the input.
            if (const std::size_t close = lexer::plain_string_end(s_, i_ + 1); close != lexer::kNotPlain) {
                text::put_literal(sink_, s_.substr(i_, close + 1 - i_));
                i_ = close + 1;
                return true;
            }
            std::string_view quoted;
            if (!string(scratch_, quoted)) return false;
            put_quoted(quoted, scratch_);
            return true;
        }
        case '[': return array();
        case '{': return object();
        default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        text::put_literal(sink_, word);
        return true;
    }

    // Reads the quoted string at the cursor into `into`; `quoted` is its text
    // in the input, quotation marks included.
    bool string(std::string &into, std::string_view &quoted) {
        into.clear();
        const lexer::StringScan r = lexer::scan_string(s_, i_ + 1, into, true);
        if (r.fault != lexer::Fault::None) return false;
        quoted = s_.substr(i_, r.at + 1 - i_);
        i_ = r.at + 1;
        return true;
    }

    // Every escape is longer than what it stands for, so a string as long as
    // its text between the quotes had none: with no control byte either (the
    // reader refuses those), its text is already what the writer would write.
    void put_quoted(std::string_view quoted, std::string_view decoded) {
        if (quoted.size() == decoded.size() + 2) {
            text::put_literal(sink_, quoted);
        } else {
            text::put_string(sink_, decoded);
        }
    }

    // The number kinds of the tree reader: unsigned, negative integers that
    // fit, -0 as a float, everything else a float in range.
    bool number() {
        const std::size_t start = i_;
        const lexer::NumberScan r = lexer::scan_number(s_, i_);
        if (r.fault != lexer::Fault::None) return false;
        i_ = r.at;
        if (!r.fractional && !r.overflow) {
            if (!r.negative) {
                text::put_integer(sink_, r.magnitude);
                return true;
            }
            if (r.magnitude != 0 && r.magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                text::put_integer(sink_, static_cast<std::int64_t>(0 - r.magnitude));
                return true;
            }
            if (r.magnitude == 0) return put_double(-0.0);
        }
        const auto d = lexer::to_double(s_.substr(start, i_ - start));
        return d && put_double(*d);
    }

    bool put_double(double d) {
        sink_.room(text::kMaxDoubleChars);
        sink_.cursor() = text::format_double(sink_.cursor(), d);
        return true;
    }

    // Steps to the next element as the tree reader does: false at the end of
    // the text or a misplaced separator, `done` at the closing bracket.
    bool next(bool &first, char close, bool &done) {
        skip_ws();
        if (at_end()) return false;
        if (s_[i_] == close) {
            ++i_;
            done = true;
            return true;
        }
        if (!first) {
            if (s_[i_] != ',') return false;
            ++i_;
            skip_ws();
            if (at_end() || s_[i_] == close) return false;
            put(',');
        }
        first = false;
        return true;
    }

    bool array() {
        if (++depth_ > kMaxDepth) return false;
        ++i_;
        put('[');
        bool first = true, done = false;
        while (next(first, ']', done) && !done)
            if (!value()) return false;
        if (!done) return false;
        put(']');
        --depth_;
        return true;
    }

    // Small objects find a repeated key by a scan; large ones through a set.
    static constexpr std::size_t kScanLimit = 32;

    bool object() {
        if (++depth_ > kMaxDepth) return false;
        ++i_;
        put('{');
        const std::size_t base = keys_.size(), escaped_base = escaped_keys_.size();
        std::unordered_set<std::string_view> seen;
        bool first = true, done = false;
        while (next(first, '}', done) && !done) {
            if (s_[i_] != '"') return false;
            // A key without escapes is its own text in the input; one with
            // escapes is kept decoded until its object closes.
            std::string_view key, quoted;
            if (const std::size_t close = lexer::plain_string_end(s_, i_ + 1); close != lexer::kNotPlain) {
                quoted = s_.substr(i_, close + 1 - i_);
                key = quoted.substr(1, quoted.size() - 2);
                i_ = close + 1;
            } else {
                std::string &decoded = escaped_keys_.emplace_back();
                if (!string(decoded, quoted)) return false;
                key = decoded;
            }
            const std::size_t count = keys_.size() - base;
            if (count < kScanLimit) {
                for (std::size_t k = base; k < keys_.size(); ++k)
                    if (keys_[k] == key) return false;
            } else {
                if (seen.empty()) seen.insert(keys_.begin() + static_cast<std::ptrdiff_t>(base), keys_.end());
                if (!seen.insert(key).second) return false;
            }
            put_quoted(quoted, key);
            keys_.push_back(key);
            skip_ws();
            if (at_end() || s_[i_] != ':') return false;
            ++i_;
            put(':');
            if (!value()) return false;
        }
        if (!done) return false;
        keys_.resize(base);
        escaped_keys_.resize(escaped_base); // the deque keeps the others where they are
        put('}');
        --depth_;
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
    text::StringSink sink_;
    std::string scratch_; // the string value being read
    // The keys of the open objects, innermost last: views of the input, or of
    // their decoded text in escaped_keys_.
    std::vector<std::string_view> keys_;
    std::deque<std::string> escaped_keys_;
};

} // namespace

std::optional<std::string> rewrite(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (!Rewriter(text, out).run()) return std::nullopt;
    // Text with much white space leaves much room: give it back.
    if (out.capacity() - out.size() > out.size() + 4096) out.shrink_to_fit();
    return out;
}

} // namespace json
