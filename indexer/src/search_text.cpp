/*
 * Turns free text into search keys that do not depend on word order. Both key builders first
 * normalise the text, then split it into sorted distinct words, and differ only in how they join
 * them.
 */
#include "search_text.h"

#include <algorithm>

namespace indexer {

namespace {

bool is_token_char(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The sorted, distinct words of a normalised text.
std::vector<std::string_view> distinct_tokens(std::string_view normalised) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (start < normalised.size()) {
        std::size_t end = normalised.find(' ', start);
        if (end == std::string_view::npos) end = normalised.size();
        tokens.push_back(normalised.substr(start, end - start));
        // The last word ends at size(), so this steps past the end and stops the loop.
        start = end + 1;
    }
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

} // namespace

// Works on bytes: every byte of a non-ASCII character is a separator, and a run
// of separators is one space, so the characters themselves need no decoding.
std::string normalize_search_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (!is_token_char(c)) {
            // A separator is only remembered here and written before the next word, so "  A--b! "
            // gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string sorted_token_key(std::string_view text) {
    // The tokens are views into this string, so it must outlive them.
    const std::string normalised = normalize_search_text(text);
    std::string out;
    for (std::string_view token : distinct_tokens(normalised)) {
        if (!out.empty()) out.push_back(' ');
        out.append(token);
    }
    return out;
}

std::vector<std::string> token_pair_keys(std::string_view text) {
    const std::string normalised = normalize_search_text(text);
    const auto tokens = distinct_tokens(normalised);
    std::vector<std::string> pairs;
    // Eight distinct words give 28 pairs; nine give none at all. One word has nothing to pair
    // with, so "la la" gives none either.
    if (tokens.size() < 2 || tokens.size() > kMaxPairWords) return pairs;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
        for (std::size_t j = i + 1; j < tokens.size(); ++j) {
            std::string pair(tokens[i]);
            pair.push_back(' ');
            pair.append(tokens[j]);
            pairs.push_back(std::move(pair));
        }
    return pairs;
}

} // namespace indexer
