// Byte encodings the service's answers use: base64 (the JSON interface's
// images), base64url without padding (the SBI face's tokens and values,
// RFC 4648 section 5) and SHA-256 (FIPS 180-4) for the SBI face's hash chain.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace livescan::service {

std::string Base64(const std::uint8_t* data, std::size_t size);
std::string Base64(const std::string& bytes);
std::string Base64Url(const std::uint8_t* data, std::size_t size);
std::string Base64Url(const std::string& bytes);

std::array<std::uint8_t, 32> Sha256(const std::uint8_t* data, std::size_t size);
// Upper-case hexadecimal, as the SBI face's hashes are written.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);
std::string Sha256Hex(const std::string& bytes);

}  // namespace livescan::service
