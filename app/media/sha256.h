// Streaming SHA-256 over libcrypto, whose assembly runs several times faster
// than a portable implementation; every proof and identity hashes whole files.
// Plain C++, so the fuzzable readers can use it too.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tonewright {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const void *data, std::size_t length);
    void add(std::string_view text) { add(text.data(), text.size()); }
    // The digest of everything added; the object is finished afterwards.
    std::array<std::uint8_t, 32> finish();
    // The digest as 64 lower-case hexadecimal characters.
    std::string finishHex();

private:
    void *context_ = nullptr; // EVP_MD_CTX, kept out of this header
};

std::string toHex(const std::uint8_t *bytes, std::size_t length);

} // namespace tonewright
