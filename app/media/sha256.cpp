#include "media/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace tonewright {

namespace {
EVP_MD_CTX *ctx(void *p) { return static_cast<EVP_MD_CTX *>(p); }
} // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    // Without a context (out of memory) or a digest there is nothing sound to
    // return; an identity must never be made of an unhashed stream.
    if (context_ == nullptr || EVP_DigestInit_ex(ctx(context_), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx(context_)); }

void Sha256::add(const void *data, std::size_t length) {
    if (length == 0) return;
    if (EVP_DigestUpdate(ctx(context_), data, length) != 1) std::abort();
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx(context_), digest.data(), &length) != 1 || length != digest.size()) std::abort();
    return digest;
}

std::string Sha256::finishHex() {
    const auto digest = finish();
    return toHex(digest.data(), digest.size());
}

std::string toHex(const std::uint8_t *bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace tonewright
