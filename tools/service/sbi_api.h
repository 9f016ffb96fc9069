// MOSIP's Secure Biometric Interface as a second face over the same readers:
//
//   MOSIPDISC  /device    discovery: each reader with its status and unsigned digital ID
//   MOSIPDINFO /info      device information, unsigned
//   RCAPTURE   /capture   registration capture: an ISO/IEC 19794-4:2011 record, JPEG 2000 lossless
//   CAPTURE    /capture   authentication capture: the same record with WSQ, unencrypted
//   STREAM     /stream    the preview, multipart JPEG frames
//
// What the answers cannot be: signed with a device key held in secure
// hardware, or encrypted for an authentication server. The data blocks are
// unsecured JSON Web Signatures ({"alg":"none"}), the digital ID and device
// information are the bare base64url payloads the published interface gives
// unregistered devices, and CAPTURE's bioValue is the record itself with an
// empty sessionKey and thumbprint. The errors are the published codes where
// one fits (0, 101, 106, 109, 110, 111, 202) and 5xx codes of the service's
// own otherwise (501 a request it cannot take, 502 cancelled, 503 the reader
// went away, 504 the capture failed).
#pragma once

#include "http_server.h"
#include "service_context.h"

namespace livescan::service {

bool IsSbiMethod(const std::string& method);
HttpResponse HandleSbi(ServiceContext& context, const HttpRequest& request);

// The hash chain: upper-case hex SHA-256 of the previous hash's hex text
// followed by the hex SHA-256 of the record; an empty previous hash stands
// for the hash of the empty text.
std::string SbiHash(const std::string& previousHash, const std::vector<std::uint8_t>& record);

}  // namespace livescan::service
