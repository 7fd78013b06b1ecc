// Reference miniSEED records made by libmseed's own msr_pack.
#include "mseed_reference.h"

#include <libmseed.h>

#include <cstring>

namespace mseed_reference {
namespace {

// msr_pack calls this once per finished record, with data being the vector passed as handler data,
// so records collect in the order libmseed makes them.
void keep_record(char *record, int size, void *data) {
    static_cast<std::vector<std::string> *>(data)->emplace_back(record,
                                                                static_cast<std::size_t>(size));
}

} // namespace

packed_records pack_with_libmseed(const std::vector<std::int32_t> &samples, int record_length) {
    MSRecord *msr = msr_init(nullptr);
    std::strcpy(msr->network, NETWORK);
    std::strcpy(msr->station, STATION);
    std::strcpy(msr->location, LOCATION);
    std::strcpy(msr->channel, CHANNEL);
    msr->dataquality = 'D';
    msr->reclen = record_length;
    msr->encoding = DE_STEIM2;
    // In libmseed 1 means big-endian, the byte order the converter writes.
    msr->byteorder = 1;
    msr->sampletype = 'i';
    msr->sequence_number = 1;
    msr->samprate = RATE;
    // libmseed's high-precision time counts microseconds, hence seconds times a million.
    msr->starttime = START * 1000000LL;
    blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof b1001);
    // The empty blockette 1001 makes each record carry one, as the converter's records do.
    msr_addblockette(msr, reinterpret_cast<char *>(&b1001), sizeof b1001, 1001, 0);
    // msr_pack takes the samples through a pointer to non-const.
    std::vector<std::int32_t> copy = samples;
    msr->datasamples = copy.data();
    msr->numsamples = static_cast<std::int64_t>(copy.size());
    packed_records packed;
    packed.made = msr_pack(msr, keep_record, &packed.records, &packed.samples_packed, 1, 0);
    // msr_free would otherwise free the vector's buffer, which the vector still owns.
    msr->datasamples = nullptr;
    msr_free(&msr);
    return packed;
}

} // namespace mseed_reference
