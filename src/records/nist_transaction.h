// ANSI/NIST-ITL 1-2011 transactions: a Type-1 record (the transaction's
// header and its list of records) and one Type-14 record (variable-
// resolution fingerprint image) per finger. Both are tagged text: fields
// "T.NNN:value" separated by GS (0x1D) and ended by FS (0x1C), subfields by
// RS (0x1E), items by US (0x1F); the image in field 14.999, the last, as
// bytes; every record's LEN counts its own bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/finger_view.h"

namespace livescan::records {

struct NistHeader {
    std::string transactionType;    // 1.004 TOT
    std::string date;               // 1.005 DAT, YYYYMMDD
    std::string destinationAgency;  // 1.007 DAI
    std::string originatingAgency;  // 1.008 ORI
    std::string controlNumber;      // 1.009 TCN
    std::string sourceAgency;       // 14.004 SRC
    Compression compression = Compression::Wsq;
    int rate = 0;
};

// Empty texts take their defaults (TOT "CAR", DAT the first view's capture
// date or `today`, SRC the ORI).
Status WriteNistTransaction(const NistHeader& header, const std::vector<ViewIn>& views, const std::string& today,
                            std::vector<std::uint8_t>& out);

Status ReadNistTransaction(const std::uint8_t* data, std::size_t size, NistHeader& header, std::vector<ViewOut>& views);

bool LooksLikeNistTransaction(const std::uint8_t* data, std::size_t size);

}  // namespace livescan::records
