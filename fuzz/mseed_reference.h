// Reference miniSEED records made by libmseed's own msr_pack, for the Steim-2 encoder's test and
// fuzz target to compare the converter's records with.
#ifndef TRELVO_MSEED_REFERENCE_H
#define TRELVO_MSEED_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

namespace mseed_reference {

// The channel both sides pack: XX.STA..HHZ at 100 Hz from 2014-08-19T00:00:00Z (seconds since
// 1970), data quality D.
inline constexpr char NETWORK[] = "XX";
inline constexpr char STATION[] = "STA";
inline constexpr char LOCATION[] = "";
inline constexpr char CHANNEL[] = "HHZ";
constexpr double RATE = 100.0;
constexpr long long START = 1408406400;

// What libmseed made of a run of samples.
struct packed_records {
    std::vector<std::string> records; // in the order made
    int made = 0;                     // msr_pack's result: records made, below 0 when it refused
    std::int64_t samples_packed = 0;  // samples the records hold
    bool refused() const { return made < 0; }
};

// The Steim-2 records (big-endian, record_length bytes each, blockettes 1000 and 1001) that
// libmseed's msr_pack makes of samples on the channel above, as the converter sets up its own
// records. Whatever libmseed logs goes to its log functions (ms_loginit).
packed_records pack_with_libmseed(const std::vector<std::int32_t> &samples, int record_length);

} // namespace mseed_reference

#endif
