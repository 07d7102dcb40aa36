/*
 * Turns one source frame into the bodies of the frames that stand for it in the target version and
 * encoding. convert_text_frame is the dispatcher: it refuses flagged frames, copies binary and URL
 * bodies, and sends structured, TXXX and credit frames to their own routines. Remaining text
 * frames are decoded to strings, pass through slash and genre handling, and end in to_v23 or in a
 * NUL-joined v2.4 body. No state survives a call; Reencoder is a cursor over a single body. A
 * failure at one step rejects the whole frame, so callers never get part of a conversion.
 */
#include "id3/compat_convert.h"

#include <algorithm>
#include <array>

namespace compat {

namespace {

using Values = std::vector<std::string>;

// The order must match the Resolution enumerators, because both lookup functions cast between an
// index here and the enum value.
constexpr std::array<std::string_view, 7> kResolutionWords = {
    "auto", "first", "split", "reduce", "literal", "archive", "drop"};

// Clamping the offset gives an empty view when the body is shorter, where subspan alone would be
// undefined.
ByteView tail(ByteView bytes, std::size_t from) { return bytes.subspan(std::min(from, bytes.size())); }

bool is_ascii_digits(std::string_view s) {
    // Empty text is rejected explicitly, since all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits naming a number at most `limit`; leading zeros allowed.
bool digits_at_most(std::string_view s, unsigned limit) {
    if (!is_ascii_digits(s)) return false;
    unsigned value = 0;
    for (char c : s) {
        value = value * 10 + unsigned(c - '0');
        // Leaving as soon as the limit is passed keeps value small, so a very long digit string
        // cannot overflow. With limit 255, "017" passes as 17 and "256" fails at its last digit.
        if (value > limit) return false;
    }
    return true;
}

// Values that v2.3 writes in parentheses: RX for remix, CR for cover, or a genre number up to 255.
// A value such as "1980" exceeds the limit and counts as free text.
bool is_genre_reference(std::string_view v) { return v == "RX" || v == "CR" || digits_at_most(v, 255); }

bool contains_slash(const Values &values) {
    return std::any_of(values.begin(), values.end(),
                       [](const std::string &v) { return v.find('/') != std::string::npos; });
}

std::string join(const Values &values, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out.append(separator);
        out.append(values[i]);
    }
    return out;
}

// The explicit length is needed because a string_view made from "\0" alone would be empty and the
// values would run together.
std::string join_nul(const Values &values) { return join(values, std::string_view("\0", 1)); }

// Wraps one text as the usual one-frame result, so that an encoding failure, such as a character
// outside Latin-1, reaches the caller as the reason.
Result<std::vector<ConvertedFrame>> single(std::string id, std::uint8_t encoding, std::string_view text) {
    auto body = encode_text_body(encoding, text);
    if (!body) return std::unexpected(body.error());
    return std::vector<ConvertedFrame>{{std::move(id), std::move(*body)}};
}

Result<Values> frame_values(const lib::Id3Frame &frame) {
    if (frame.body.empty()) return std::unexpected("Missing encoding");
    // Byte 0 is the encoding and the text starts after it, so the empty check above must come
    // first.
    return lib::decode_text_values(tail(lib::view(frame.body), 1), frame.body[0]);
}

// Re-encodes the strings of a structured frame body, copying its Latin-1 and
// binary parts byte for byte.
class Reencoder {
public:
    // The caller strips the source encoding byte before passing rest. The target encoding byte is
    // written here, so later calls append fields in body order.
    Reencoder(ByteView rest, std::uint8_t source, std::uint8_t target)
        : rest_(rest), source_(source), target_(target) {
        out_.push_back(target);
    }

    std::size_t remaining() const { return rest_.size(); }

    // Moves n bytes across unchanged and advances the cursor. n must not exceed remaining(), which
    // callers test first so that they can report which field is truncated.
    void copy(std::size_t n) {
        out_.insert(out_.end(), rest_.begin(), rest_.begin() + std::ptrdiff_t(n));
        rest_ = rest_.subspan(n);
    }
    void copy_rest() { copy(rest_.size()); }

    // A Latin-1 string with its terminator, written with one zero byte.
    Result<void> copy_latin1_terminated() {
        // The split uses Latin-1 whatever source_ says, because fields such as a MIME type or
        // price are Latin-1 even in a UTF-16 frame and end with one zero byte.
        auto split = lib::split_terminated_text(rest_, lib::kLatin1);
        if (!split) return std::unexpected(split.error());
        out_.insert(out_.end(), split->before.begin(), split->before.end());
        out_.push_back(0);
        rest_ = split->after;
        return {};
    }

    // A string in the source encoding ending with its terminator. Gives the
    // source bytes, so that a later string can borrow their byte-order mark.
    Result<ByteView> reencode_terminated(ByteView reference) {
        auto split = lib::split_terminated_text(rest_, source_);
        if (!split) return std::unexpected(split.error());
        // The reference supplies the byte-order mark for a UTF-16 string that lacks its own.
        // Without it, the byte order of later strings in a frame could be unknown.
        auto text = lib::decode_text_value(split->before, source_, reference);
        if (!text) return std::unexpected(text.error());
        auto encoded = encode_terminated_text(target_, *text);
        if (!encoded) return std::unexpected(encoded.error());
        out_.insert(out_.end(), encoded->begin(), encoded->end());
        rest_ = split->after;
        // The returned view points into the source body, not into out_, so it stays usable while
        // out_ grows, for as long as the source frame lives.
        return split->before;
    }

    // The rest of the body as one string, written without a terminator.
    Result<void> reencode_rest(ByteView reference) {
        auto text = lib::decode_text_value(rest_, source_, reference);
        if (!text) return std::unexpected(text.error());
        auto encoded = encode_text(target_, *text);
        if (!encoded) return std::unexpected(encoded.error());
        out_.insert(out_.end(), encoded->begin(), encoded->end());
        // The cursor ends empty, so remaining() is 0 and nothing can be copied twice.
        rest_ = {};
        return {};
    }

    // Hands the finished body over by moving it, so it must be the last call on the object.
    Bytes take() { return std::move(out_); }

private:
    ByteView rest_;
    std::uint8_t source_;
    std::uint8_t target_;
    Bytes out_;
};

// Evaluates the expression once and returns its error from the enclosing function. A success value
// is discarded, so a result that is needed later is stored in a variable first and then passed in.
#define TRY(expr)                                                                                  \
    do {                                                                                           \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error());                             \
    } while (0)

// Walks the body field by field, with the order of calls in each branch being the field order of
// that frame. Pass only IDs listed in kStructuredFrames: another ID matches no branch and would
// come out as a lone encoding byte.
Result<Bytes> reencode_structured(std::string_view id, ByteView body, std::uint8_t target) {
    if (body.empty()) return std::unexpected("Missing encoding");
    Reencoder r(tail(body, 1), body[0], target);
    const ByteView none;
    if (id == "COMM" || id == "USLT" || id == "USER") {
        if (r.remaining() < 3) return std::unexpected("Truncated language text");
        // The three-byte language code is plain ASCII and is not affected by the encoding.
        r.copy(3);
        if (id == "USER") {
            TRY(r.reencode_rest(none));
        } else {
            auto description = r.reencode_terminated(none);
            TRY(description);
            // The text borrows the description's byte-order mark, as some tags write the mark only
            // once, on the first string.
            TRY(r.reencode_rest(*description));
        }
    } else if (id == "APIC") {
        TRY(r.copy_latin1_terminated());
        if (r.remaining() == 0) return std::unexpected("Missing picture type");
        // One byte of picture type sits between the MIME type and the description. What follows
        // the description is image data and must stay untouched.
        r.copy(1);
        TRY(r.reencode_terminated(none));
        r.copy_rest();
    } else if (id == "WXXX") {
        TRY(r.reencode_terminated(none));
        // The URL after the description is Latin-1 in both versions, so it is copied and not
        // re-encoded.
        r.copy_rest();
    } else if (id == "GEOB") {
        TRY(r.copy_latin1_terminated());
        auto file_name = r.reencode_terminated(none);
        TRY(file_name);
        // After the MIME type come the file name and the content description, both in the frame's
        // encoding, and then the embedded object as raw bytes.
        TRY(r.reencode_terminated(*file_name));
        r.copy_rest();
    } else if (id == "SYLT") {
        if (r.remaining() < 5) return std::unexpected("Truncated synchronized lyrics");
        // Language (3 bytes), timestamp format (1) and content type (1) come before the
        // descriptor.
        r.copy(5);
        auto descriptor = r.reencode_terminated(none);
        TRY(descriptor);
        // Entries are a terminated text and a four-byte timestamp. A full pass consumes at least
        // the timestamp, so the loop ends even when the texts are empty. An entry cut short fails
        // the frame instead of losing the last line.
        while (r.remaining() > 0) {
            TRY(r.reencode_terminated(*descriptor));
            if (r.remaining() < 4) return std::unexpected("Truncated lyrics timestamp");
            r.copy(4);
        }
    } else if (id == "OWNE") {
        TRY(r.copy_latin1_terminated());
        if (r.remaining() < 8) return std::unexpected("Truncated ownership date");
        // The purchase date is eight fixed characters without a terminator, so it is copied by
        // length. The seller name then fills the rest.
        r.copy(8);
        TRY(r.reencode_rest(none));
    } else if (id == "COMR") {
        TRY(r.copy_latin1_terminated());
        if (r.remaining() < 8) return std::unexpected("Truncated commercial date");
        // The fields are price, an eight-character date, contact URL, a receipt type byte, seller
        // and description. An optional logo with its MIME type may follow and is copied as bytes.
        r.copy(8);
        TRY(r.copy_latin1_terminated());
        if (r.remaining() == 0) return std::unexpected("Missing receipt type");
        r.copy(1);
        auto seller = r.reencode_terminated(none);
        TRY(seller);
        TRY(r.reencode_terminated(*seller));
        r.copy_rest();
    }
    return r.take();
}

Result<std::vector<ConvertedFrame>> convert_user_text(const lib::Id3Frame &frame, Target target,
                                                      Resolution resolution) {
    if (frame.body.empty()) return std::unexpected("Missing encoding");
    const std::uint8_t encoding = frame.body[0];
    auto split = lib::split_terminated_text(tail(lib::view(frame.body), 1), encoding);
    if (!split) return std::unexpected(split.error());
    auto description = lib::decode_text_value(split->before, encoding, {});
    if (!description) return std::unexpected(description.error());
    // The description is split off first because its mark may be the only one in the frame; the
    // values are decoded with it as reference.
    auto values = lib::decode_text_values_with_bom(split->after, encoding, split->before);
    if (!values) return std::unexpected(values.error());
    if (target.version == 3 && values->size() > 1) {
        // v2.3 has no value separator here, so extra values are dropped only on an explicit First
        // decision and are otherwise an error.
        if (resolution != Resolution::First)
            return std::unexpected("ID3v2.3 custom text supports only one value");
        values->resize(1);
    }
    auto head = encode_terminated_text(target.encoding, *description);
    if (!head) return std::unexpected(head.error());
    // Joining before encoding gives one byte-order mark at the start and turns the NUL separators
    // into whole code units, 00 00 in UTF-16. The last value has no terminator.
    auto text = encode_text(target.encoding, join_nul(*values));
    if (!text) return std::unexpected(text.error());
    Bytes body;
    body.reserve(1 + head->size() + text->size());
    body.push_back(target.encoding);
    body.insert(body.end(), head->begin(), head->end());
    body.insert(body.end(), text->begin(), text->end());
    return std::vector<ConvertedFrame>{{"TXXX", std::move(body)}};
}

Result<std::vector<ConvertedFrame>> convert_credits(const lib::Id3Frame &frame, std::uint8_t source,
                                                    Target target) {
    const std::string &id = frame.id;
    // TIPL becomes IPLS in v2.3, but folding TMCL into the same list would lose the difference
    // between musicians and other credits.
    if (id == "TMCL" && target.version == 3)
        return std::unexpected("Musician credits have no distinct ID3v2.3 frame");
    // IPLS belongs to v2.3, TIPL and TMCL to v2.4. A credit frame found in the other version is
    // refused instead of being reinterpreted.
    if ((id == "IPLS" && source == 4) || (id != "IPLS" && source == 3))
        return std::unexpected("Credit frame is not native to the source version");
    auto values = frame_values(frame);
    if (!values) return std::unexpected(values.error());
    // The list alternates role and name, so an odd count such as role, name, role has a person
    // missing, and the pairs can no longer be trusted.
    if (values->size() % 2 != 0)
        return std::unexpected("Involved-person entries must be role/name pairs");
    std::string out_id = id;
    if (id == "IPLS" && source == 3 && target.version == 4) out_id = "TIPL";
    if (id == "TIPL" && source == 4 && target.version == 3) out_id = "IPLS";
    // Both versions keep the pairs as NUL-separated strings, so this list survives towards v2.3
    // without being reduced to one value.
    return single(std::move(out_id), target.encoding, join_nul(*values));
}

// Gives the ID used for the support check in the target. Only the recording and original release
// dates have a different name; the credit lists are renamed in convert_credits. TDRC may yield
// more frames than the TYER named here, which to_v23 works out.
std::string output_id(const std::string &id, std::uint8_t source, std::uint8_t target) {
    if (source == 3 && target == 4) {
        if (id == "TYER") return "TDRC";
        if (id == "TORY") return "TDOR";
    }
    if (source == 4 && target == 3) {
        if (id == "TDRC") return "TYER";
        if (id == "TDOR") return "TORY";
    }
    return id;
}

Values split_at_slashes(const Values &values) {
    Values out;
    for (const std::string &v : values) {
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = v.find('/', start);
            // Empty parts are kept, so "A//B" gives A, an empty value and B. On the last part
            // slash is npos, and substr cuts the huge count down to what is left.
            out.push_back(v.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    return out;
}

bool starts_with_four_digits(std::string_view v) { return v.size() >= 4 && is_ascii_digits(v.substr(0, 4)); }

// Text frames of v2.3 towards v2.3 (the later steps of the conversion).
Result<std::vector<ConvertedFrame>> to_v23(const std::string &id, const std::string &out_id, Values values,
                                           std::uint8_t encoding, Resolution resolution) {
    if (id == "TDRC") {
        // Both decisions accept losing later timestamps, but only Reduce accepts losing precision.
        // With First, a first timestamp that carries seconds still fails below.
        if (values.size() > 1 && resolution != Resolution::First && resolution != Resolution::Reduce)
            return std::unexpected("Multiple recording timestamps require an archive or first-value decision");
        auto pairs = convert_recording_time(values.front(), resolution == Resolution::Reduce);
        if (!pairs) return std::unexpected(pairs.error());
        std::vector<ConvertedFrame> out;
        for (auto &[frame_id, text] : *pairs) {
            auto body = encode_text_body(encoding, text);
            if (!body) return std::unexpected(body.error());
            out.push_back({frame_id, std::move(*body)});
        }
        return out;
    }
    if (id == "TDOR") {
        const std::string &first = values.front();
        // A bare year such as "1999" needs no decision. "1999-05", or a list of dates, needs
        // Reduce and keeps the first four digits of the first value.
        if ((values.size() == 1 && first.size() == 4 && is_ascii_digits(first)) ||
            (resolution == Resolution::Reduce && starts_with_four_digits(first)))
            return single("TORY", encoding, first.substr(0, 4));
        return std::unexpected("ID3v2.3 retains only the original release year");
    }
    if (values.size() > 1) {
        if (resolution == Resolution::First) {
            values.resize(1);
        } else if (frame_id_listed(kSlashCreditFrames, id) && !contains_slash(values)) {
            values = Values{join(values, "/")};
        } else if (id != "TCON") {
            return std::unexpected("ID3v2.3 cannot represent this ordered value list");
        }
    }
    if (id == "TCON") {
        auto genre = convert_genres(values);
        if (!genre) return std::unexpected(genre.error());
        values = Values{std::move(*genre)};
    }
    return single(out_id, encoding, values.front());
}

} // namespace

std::optional<Resolution> resolution_from_word(std::string_view word) {
    // The search starts at 1, so "auto" is not a word a user may send: leaving a frame undecided
    // is expressed by giving no resolution.
    for (std::size_t i = 1; i < kResolutionWords.size(); ++i)
        if (kResolutionWords[i] == word) return Resolution(i);
    return std::nullopt;
}

std::string_view resolution_word(Resolution r) { return kResolutionWords[std::size_t(r)]; }

bool frame_id_listed(std::string_view list, std::string_view id) {
    // An empty ID would match an empty word, as in an empty list, and so must be refused first.
    if (id.empty()) return false;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t space = list.find(' ', start);
        if (space == std::string_view::npos) space = list.size();
        if (list.substr(start, space - start) == id) return true;
        // After the last word start becomes size + 1, which ends the loop. Comparing whole words
        // keeps a partial ID such as "TPE" from matching "TPE1".
        start = space + 1;
    }
    return false;
}

Result<std::vector<ConvertedFrame>> convert_text_frame(const lib::Id3Frame &frame, std::uint8_t source_version,
                                                       Target target, Resolution resolution) {
    const std::string &id = frame.id;
    // Flags can mean that the body is compressed, encrypted or has extra bytes in front, so it
    // cannot be read as plain fields. Converted frames are also written without flags, which would
    // lose them silently.
    if (frame.flags[0] != 0 || frame.flags[1] != 0)
        return std::unexpected("Frame flags require an explicit archive or discard decision");
    // These bodies hold no text in the selectable encodings, so they are copied whole in both
    // directions.
    if (frame_id_listed(kBinaryFrames, id) || frame_id_listed(kUrlFrames, id))
        return std::vector<ConvertedFrame>{{id, frame.body}};
    if (frame_id_listed(kStructuredFrames, id)) {
        auto body = reencode_structured(id, lib::view(frame.body), target.encoding);
        if (!body) return std::unexpected(body.error());
        return std::vector<ConvertedFrame>{{id, std::move(*body)}};
    }
    if (id == "TXXX") return convert_user_text(frame, target, resolution);
    if (id == "IPLS" || id == "TIPL" || id == "TMCL") return convert_credits(frame, source_version, target);

    const std::string out_id = output_id(id, source_version, target.version);
    // The support test uses the renamed ID. TYER passes towards v2.4 as TDRC, whereas TDAT keeps
    // its name, is not in the v2.4 list and fails here unless the plan has merged it beforehand.
    if (!frame_id_listed(target.version == 3 ? kTextFramesV23 : kTextFramesV24, out_id))
        return std::unexpected("Frame has no supported representation in the target version");
    auto decoded = frame_values(frame);
    if (!decoded) return std::unexpected(decoded.error());
    Values values = std::move(*decoded);

    // In v2.3 "A/B" can mean two people or one name with a slash, and v2.4 makes that difference
    // visible. Split and Literal settle it; with no such decision the frame is refused instead of
    // guessed.
    if (source_version == 3 && target.version == 4 && frame_id_listed(kSlashCreditFrames, id) &&
        contains_slash(values)) {
        if (resolution == Resolution::Split)
            values = split_at_slashes(values);
        else if (resolution != Resolution::Literal)
            return std::unexpected(
                "Legacy slash-separated credits are ambiguous; choose literal text or separate entries");
    }
    // Legacy references are taken apart even from v2.3 to v2.3, since to_v23 builds the TCON text
    // again from separate values. Literal leaves "(17)Rock" as one text value, which is possible
    // only towards v2.4.
    if (source_version == 3 && id == "TCON" && !(target.version == 4 && resolution == Resolution::Literal)) {
        Values genres;
        for (const std::string &v : values) {
            auto parsed = parse_legacy_genre(v);
            if (!parsed) return std::unexpected(parsed.error());
            genres.insert(genres.end(), parsed->begin(), parsed->end());
        }
        values = std::move(genres);
    }
    // Everything for a v2.3 target leaves here, from either source version, so the lines below
    // deal with v2.4 output only.
    if (target.version == 3) return to_v23(id, out_id, std::move(values), target.encoding, resolution);
    if (id == "TYER" || id == "TORY") {
        // TDRC and TDOR hold timestamps, and a four-digit year is already a valid one. Other text,
        // such as "99" or "1999/2000", would make a malformed timestamp.
        if (values.size() != 1 || values.front().size() != 4 || !is_ascii_digits(values.front()))
            return std::unexpected("Legacy year is not a single four-digit year");
    }
    // v2.4 separates the values of a text frame with NUL, so a list of any length fits one frame.
    return single(out_id, target.encoding, join_nul(values));
}

Result<std::vector<std::string>> parse_legacy_genre(std::string_view value) {
    // An empty field still counts as one value, so the result is not an empty list and the frame
    // is kept.
    if (value.empty()) return Values{std::string()};
    Values out;
    std::string_view rest = value;
    while (!rest.empty()) {
        // A doubled parenthesis escapes free text that starts with one: "((live)" means "(live)".
        // Free text runs to the end of the field, so parsing stops here.
        if (rest.starts_with("((")) {
            std::string literal(1, '(');
            literal.append(rest.substr(2));
            out.push_back(std::move(literal));
            break;
        }
        if (rest.front() != '(') {
            out.emplace_back(rest);
            break;
        }
        const std::size_t close = rest.find(')');
        if (close == std::string_view::npos) return std::unexpected("Ambiguous legacy genre reference");
        const std::string_view inner = rest.substr(1, close - 1);
        // Parentheses must hold a known reference. "(Rock)" or "()" is refused, because it could
        // be a damaged reference or text whose parenthesis was not escaped.
        if (inner != "RX" && inner != "CR" && !digits_at_most(inner, 255))
            return std::unexpected("Ambiguous legacy genre reference");
        out.emplace_back(inner);
        // Parsing continues after the parenthesis: "(17)(RX)Rock" adds 17, then RX, and leaves
        // "Rock" as the final free text.
        rest = rest.substr(close + 1);
    }
    return out;
}

Result<std::string> convert_genres(const std::vector<std::string> &values) {
    std::string out;
    bool free_form_written = false;
    for (const std::string &v : values) {
        // In v2.3 free text ends the field, so nothing may follow it: 17, Rock gives "(17)Rock",
        // but Rock, 17 would read back as one text and is refused.
        if (free_form_written)
            return std::unexpected("ID3v2.3 cannot retain multiple free-form genres in this order");
        if (is_genre_reference(v)) {
            out += "(" + v + ")";
        } else {
            // Doubles the leading parenthesis so that parse_legacy_genre reads the text back as
            // text and not as a reference.
            if (v.starts_with("(")) out += "(";
            out += v;
            free_form_written = true;
        }
    }
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>> convert_recording_time(std::string_view value,
                                                                               bool reduce) {
    if (!starts_with_four_digits(value)) return std::unexpected("Invalid recording timestamp");
    std::vector<std::pair<std::string, std::string>> pairs{{"TYER", std::string(value.substr(0, 4))}};
    if (value.size() == 4) return pairs;
    // The position must lie inside the value. The length tests stand before these calls in the
    // conditions, and short-circuiting keeps them from running on shorter text.
    auto digits_at = [&](std::size_t pos) { return is_ascii_digits(value.substr(pos, 2)); };
    // "2004-05-06T07:08" becomes TYER 2004, TDAT 0605 and TIME 0708. A frame is added only after
    // its part has proved valid, so pairs holds the usable prefix at each point below.
    if (value.size() >= 10 && value[4] == '-' && value[7] == '-' && digits_at(5) && digits_at(8)) {
        std::string ddmm = std::string(value.substr(8, 2)) + std::string(value.substr(5, 2));
        if (valid_legacy_date(value.substr(0, 4), ddmm)) {
            pairs.emplace_back("TDAT", std::move(ddmm));
            if (value.size() == 10) return pairs;
            // v2.3 has no frame for an hour alone, so "2004-05-06T07" gets no TIME and falls
            // through to the reduce test.
            if (value.size() >= 16 && value[10] == 'T' && value[13] == ':' && digits_at(11) && digits_at(14)) {
                std::string hhmm = std::string(value.substr(11, 2)) + std::string(value.substr(14, 2));
                if (valid_legacy_time(hhmm)) {
                    pairs.emplace_back("TIME", std::move(hhmm));
                    if (value.size() == 16) return pairs;
                }
            }
        }
    }
    // Reached when something is left over. "2004-05" gives just TYER with reduce, since TDAT needs
    // a day, and "2004-05-06T07:08:09" loses its seconds. Without reduce both are errors.
    if (reduce) return pairs;
    return std::unexpected("ID3v2.3 cannot retain this timestamp's complete precision");
}

bool valid_legacy_date(std::string_view year, std::string_view ddmm) {
    // Checking the digits first means stoi below gets four digits and cannot throw.
    if (year.size() != 4 || ddmm.size() != 4 || !is_ascii_digits(year) || !is_ascii_digits(ddmm)) return false;
    const int y = std::stoi(std::string(year));
    const int day = (ddmm[0] - '0') * 10 + (ddmm[1] - '0');
    const int month = (ddmm[2] - '0') * 10 + (ddmm[3] - '0');
    if (day < 1 || month < 1 || month > 12) return false;
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The Gregorian leap rule adds one day to February: "2902" is valid in 2000 and 2004, but not
    // in 1900 or 2003.
    return day <= kDays[std::size_t(month - 1)] + (month == 2 && leap ? 1 : 0);
}

bool valid_legacy_time(std::string_view hhmm) {
    if (hhmm.size() != 4 || !is_ascii_digits(hhmm)) return false;
    // Accepts 0000 to 2359. "2400" and a leap second have no place in this format.
    return (hhmm[0] - '0') * 10 + (hhmm[1] - '0') <= 23 && (hhmm[2] - '0') * 10 + (hhmm[3] - '0') <= 59;
}

} // namespace compat
