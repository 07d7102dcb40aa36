#include "gcf.h"

namespace gcf {

// The GCF codec is not built yet; both directions refuse plainly.
std::expected<json::Value, std::string> decode(std::string_view) {
    return std::unexpected("GCF text is not supported yet");
}

std::expected<std::string, std::string> encode(const json::Value &) {
    return std::unexpected("GCF text is not supported yet");
}

} // namespace gcf
