// Unit tests of trelvo_mseed's pipeline: whatever the batch size, the records it hands on are
// the ones three channel streams make on their own, with the same routing, day by day.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mseed_packer.h"
#include "mseed_pipeline.h"
#include "trelvo.h"

namespace {

constexpr long long AUG20_00H = 1408492800; // 2014-08-20T00:00:00Z

template <typename T> std::string case_name(const testing::TestParamInfo<T> &i) {
    return i.param.name;
}

// Keeps every record of every channel with the key it was routed by; refuses records once it
// holds refuse_after of them.
class KeepingRouter : public mseed::record_router {
public:
    struct Kept {
        std::string key;
        std::string bytes;
        bool operator==(const Kept &o) const { return key == o.key && bytes == o.bytes; }
    };

    // The back-pointer in each sink lets take() count records across all three channels, so
    // refuse_after is one shared budget; with the default SIZE_MAX no record is ever refused.
    explicit KeepingRouter(bool split, std::size_t refuse_after = SIZE_MAX)
        : split_(split), refuse_after_(refuse_after) {
        for (std::size_t c = 0; c < 3; ++c)
            sinks_[c].owner = this;
    }
    // The key is stored on the slot's sink and stays there until the next call for that slot.
    // Every record that sink takes until then carries it, so the key tells which station, channel
    // and day a record was routed by.
    mseed::record_sink *sink_for(std::size_t slot, const mseed::stream_codes &codes,
                                 long long day) override {
        sinks_[slot].key = codes.station + "." + codes.channel + "@" + std::to_string(day);
        return &sinks_[slot];
    }
    // This router's answer is fixed at construction; the cases turn day splitting on and off
    // through it.
    bool splits_days() const override { return split_; }
    const std::vector<Kept> &kept(std::size_t c) const { return sinks_[c].kept; }
    std::size_t total() const { return kept(0).size() + kept(1).size() + kept(2).size(); }

private:
    // take() checks the shared total before keeping anything. With refuse_after 5, the sixth
    // record is the first refusal, and it and every later one return false without being kept.
    struct Sink : mseed::record_sink {
        bool take(const char *record, std::size_t size) override {
            if (owner->total() >= owner->refuse_after_)
                return false;
            kept.push_back({key, std::string(record, size)});
            return true;
        }
        KeepingRouter *owner = nullptr;
        std::string key;
        std::vector<Kept> kept;
    };
    bool split_;
    std::size_t refuse_after_;
    std::array<Sink, 3> sinks_;
};

// gtest finds this overload by argument lookup, so a failed comparison prints each record as its
// key and byte count rather than dumping raw record bytes.
void PrintTo(const KeepingRouter::Kept &k, std::ostream *os) {
    *os << k.key << " (" << k.bytes.size() << " bytes)";
}

// All three channels of a station share network, station and location and differ only in channel
// code. Index 0 is BHZ, which is why the first key checked on channel 0 is a BHZ one.
std::array<mseed::stream_codes, 3> codes_of(const std::string &station) {
    return {mseed::stream_codes{"XX", station, "", "BHZ"},
            mseed::stream_codes{"XX", station, "", "BHN"},
            mseed::stream_codes{"XX", station, "", "BHE"}};
}

// What the converter does with a run of inputs: segments with their starts, records of 128.
struct Step {
    bool starts; // a new segment begins with this record
    std::string station;
    long long start; // of the segment, when starts
};

// At 20 Hz a record of 128 samples spans 6.4 s. The first segment starts 100 s before midnight, so
// midnight falls inside its 16th record, and the segment ends at 156 s, well before the next start
// at 600 s. That leaves a real gap rather than a contiguous run.
std::vector<Step> script() {
    std::vector<Step> steps;
    // 40 contiguous records up to and past midnight, a gap, 20 more, another station, 30 more.
    steps.push_back({true, "Q", AUG20_00H - 100});
    for (int k = 1; k < 40; ++k)
        steps.push_back({false, "Q", 0});
    steps.push_back({true, "Q", AUG20_00H + 600});
    for (int k = 1; k < 20; ++k)
        steps.push_back({false, "Q", 0});
    steps.push_back({true, "R", AUG20_00H + 600});
    for (int k = 1; k < 30; ++k)
        steps.push_back({false, "R", 0});
    return steps;
}

// Values run from -1000 to 1000, so they fit INT16 as well as the Steim encodings. Record 0,
// channel 0, sample 0 gives 0 % 2001 - 1000 = -1000.
std::int32_t sample(std::size_t record, std::size_t c, std::size_t i) {
    return static_cast<std::int32_t>((record * 977 + c * 131 + i * 37) % 2001) - 1000;
}

struct PipelineCase {
    const char *name;
    std::size_t batch_samples;
    bool split_days;
    mseed::sample_encoding encoding;
};

void PrintTo(const PipelineCase &c, std::ostream *os) { *os << c.name; }

// 300 is not a multiple of 128, so batch edges fall inside records. The script has 90 records of
// 128, which is 11520 samples per channel, so 1 << 16 holds the whole run in one batch.
const PipelineCase pipeline_cases[] = {
    {"one_record_a_batch", 128, true, mseed::sample_encoding::STEIM2},
    {"batches_that_cut_records", 300, true, mseed::sample_encoding::STEIM1},
    {"a_few_records_a_batch", 1000, false, mseed::sample_encoding::STEIM2},
    {"all_in_one_batch", 1 << 16, true, mseed::sample_encoding::INT16},
};

class Pipeline : public testing::TestWithParam<PipelineCase> {};

TEST_P(Pipeline, HandsOnWhatTheStreamsMakeOnTheirOwn) {
    const PipelineCase &c = GetParam();
    mseed::pack_settings settings;
    settings.encoding = c.encoding;
    settings.record_length = 512;
    constexpr std::size_t LENGTH = 128;

    // The direct streams and the pipeline each get their own router, so their outputs can be
    // compared record for record, keys included.
    KeepingRouter direct(c.split_days);
    std::array<std::unique_ptr<mseed::channel_stream>, 3> streams;
    for (std::size_t ch = 0; ch < 3; ++ch)
        streams[ch] = std::make_unique<mseed::channel_stream>(ch, settings, direct);

    KeepingRouter piped(c.split_days);
    {
        mseed::channel_pipeline pipeline(settings, piped, c.batch_samples);
        std::size_t record = 0;
        for (const Step &s : script()) {
            if (s.starts) {
                // The pipeline starts a segment for all three channels in one call, and only once
                // room has been filled for the segment's first record. The streams need one call
                // per channel.
                pipeline.start_segment(codes_of(s.station), 20.0, s.start);
                for (std::size_t ch = 0; ch < 3; ++ch)
                    ASSERT_TRUE(streams[ch]->start_segment(codes_of(s.station)[ch], 20.0, s.start));
            }
            for (std::size_t ch = 0; ch < 3; ++ch) {
                std::vector<std::int32_t> v(LENGTH);
                for (std::size_t i = 0; i < LENGTH; ++i)
                    v[i] = sample(record, ch, i);
                // All three channels are filled before one commit of the same count, so commit
                // hands on a full record's worth for each channel together.
                std::copy(v.begin(), v.end(), pipeline.room(ch, LENGTH));
                ASSERT_TRUE(streams[ch]->add(v.data(), LENGTH));
            }
            ASSERT_TRUE(pipeline.commit(LENGTH));
            ++record;
        }
        ASSERT_TRUE(pipeline.finish());
    }
    for (std::size_t ch = 0; ch < 3; ++ch)
        ASSERT_TRUE(streams[ch]->finish());
    for (std::size_t ch = 0; ch < 3; ++ch) {
        // Requiring more than four records keeps two empty lists from passing as equal.
        EXPECT_GT(direct.kept(ch).size(), 4U);
        EXPECT_EQ(piped.kept(ch), direct.kept(ch)) << "channel " << ch;
    }
    if (c.split_days) {
        // The first segment starts 100 s before AUG20_00H, which is day 16302 counted from the
        // epoch (1408492800 / 86400). So the first record belongs to day 16301.
        EXPECT_EQ(piped.kept(0).front().key, "Q.BHZ@16301");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pipeline, testing::ValuesIn(pipeline_cases),
                         case_name<PipelineCase>);

// With a budget of budget threads the pipeline packs on workers (workers of them, the caller's
// thread counting as one busy thread) and on the caller's thread: the records are the same.
struct BudgetCase {
    const char *name;
    unsigned budget;
    std::size_t workers;
};

void PrintTo(const BudgetCase &c, std::ostream *os) { *os << c.name; }

// The expected worker counts are budget - 1, capped at three, one per channel. A budget of 1
// leaves the caller packing alone.
const BudgetCase budget_cases[] = {
    {"no_slot_the_caller_packs_alone", 1, 0},
    {"one_worker_beside_the_caller", 2, 1},
    {"two_workers", 3, 2},
    {"three_workers_at_most", 8, 3},
};

// The records of script() through a pipeline made under a budget of budget threads (its workers
// go to *workers), or through three channel streams on their own when budget is 0.
std::array<std::vector<KeepingRouter::Kept>, 3> records_of_script(unsigned budget,
                                                                  std::size_t *workers) {
    mseed::pack_settings settings;
    settings.encoding = mseed::sample_encoding::STEIM2;
    settings.record_length = 512;
    constexpr std::size_t LENGTH = 128;
    KeepingRouter router(true);
    std::array<std::unique_ptr<mseed::channel_stream>, 3> streams;
    std::unique_ptr<mseed::channel_pipeline> pipeline;
    if (budget == 0) {
        for (std::size_t ch = 0; ch < 3; ++ch)
            streams[ch] = std::make_unique<mseed::channel_stream>(ch, settings, router);
    } else {
        // The budget is set only around construction and then returned to 0, the same value every
        // budget test ends with. The worker count is read once the pipeline exists.
        Trelvo::set_thread_budget(budget);
        pipeline = std::make_unique<mseed::channel_pipeline>(settings, router, 700);
        Trelvo::set_thread_budget(0);
        *workers = pipeline->workers();
    }
    std::size_t record = 0;
    for (const Step &s : script()) {
        for (std::size_t ch = 0; ch < 3; ++ch) {
            // The streams start their segment before adding the segment's first samples, each
            // channel on its own. The pipeline starts once, at channel 0, before any room for that
            // record is written.
            if (s.starts && pipeline == nullptr) {
                EXPECT_TRUE(streams[ch]->start_segment(codes_of(s.station)[ch], 20.0, s.start));
            }
            std::vector<std::int32_t> v(LENGTH);
            for (std::size_t i = 0; i < LENGTH; ++i)
                v[i] = sample(record, ch, i);
            if (pipeline != nullptr) {
                if (s.starts && ch == 0)
                    pipeline->start_segment(codes_of(s.station), 20.0, s.start);
                std::copy(v.begin(), v.end(), pipeline->room(ch, LENGTH));
            } else {
                EXPECT_TRUE(streams[ch]->add(v.data(), LENGTH));
            }
        }
        if (pipeline != nullptr) {
            EXPECT_TRUE(pipeline->commit(LENGTH));
        }
        ++record;
    }
    if (pipeline != nullptr) {
        EXPECT_TRUE(pipeline->finish());
    }
    for (std::size_t ch = 0; ch < 3 && pipeline == nullptr; ++ch) {
        EXPECT_TRUE(streams[ch]->finish());
    }
    // The pipeline holds a reference to router. Destroying it here means every record it will ever
    // hand on is kept before the lists are copied out.
    pipeline.reset();
    return {router.kept(0), router.kept(1), router.kept(2)};
}

class PipelineBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(PipelineBudget, PacksOnWhatTheBudgetLeavesTheSameRecords) {
    const BudgetCase &c = GetParam();
    std::size_t unused = 0;
    const auto direct = records_of_script(0, &unused);
    // Starting from 99 makes a pipeline path that never writes the count fail the check.
    std::size_t workers = 99;
    const auto piped = records_of_script(c.budget, &workers);
    EXPECT_EQ(workers, c.workers);
    for (std::size_t ch = 0; ch < 3; ++ch) {
        EXPECT_GT(direct[ch].size(), 4U);
        EXPECT_EQ(piped[ch], direct[ch]) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Budgets, PipelineBudget, testing::ValuesIn(budget_cases),
                         case_name<BudgetCase>);

// A pipeline given up in the middle of a run (a failed output) with a batch handed over and not
// finished ends all the same, without the caller's packing (no deadlock), its workers joined and
// their slots given back.
TEST(PipelineBudget, GivenUpWithABatchUnpackedItEndsAndGivesItsSlotsBack) {
    mseed::pack_settings settings;
    settings.encoding = mseed::sample_encoding::STEIM2;
    settings.record_length = 512;
    for (unsigned budget : {1U, 2U, 4U}) {
        KeepingRouter router(false);
        Trelvo::set_thread_budget(budget);
        {
            // With batches of 256, six commits of 128 hand over three batches. No finish()
            // follows, so the destructor has to end the run with work still pending.
            mseed::channel_pipeline pipeline(settings, router, 256);
            EXPECT_EQ(pipeline.workers(), budget - 1);
            pipeline.start_segment(codes_of("Q"), 20.0, AUG20_00H);
            for (std::size_t record = 0; record < 6; ++record) {
                for (std::size_t ch = 0; ch < 3; ++ch)
                    std::fill_n(pipeline.room(ch, 128), 128, static_cast<std::int32_t>(record));
                EXPECT_TRUE(pipeline.commit(128));
            }
        }
        // Once the pipeline is gone, budget - 1 slots should be free again, the caller counting as
        // one. For budget 4 that means three claims succeed and the fourth fails.
        std::vector<Trelvo::thread_slot> slots(budget);
        unsigned claimed = 0;
        for (Trelvo::thread_slot &slot : slots)
            claimed += slot.try_claim() ? 1U : 0U;
        EXPECT_EQ(claimed, budget - 1) << "budget " << budget;
        Trelvo::set_thread_budget(0);
    }
}

TEST(PipelineFailure, ARefusedRecordStopsTheRun) {
    mseed::pack_settings settings;
    settings.encoding = mseed::sample_encoding::INT32;
    settings.record_length = 512;
    // Day splitting is off, and only five records in total across channels are accepted.
    KeepingRouter router(false, 5);
    mseed::channel_pipeline pipeline(settings, router, 256);
    pipeline.start_segment(codes_of("Q"), 20.0, AUG20_00H);
    bool ok = true;
    // The loop stops at the first failed commit, so no samples are written after the refusal is
    // reported.
    for (std::size_t record = 0; record < 50 && ok; ++record) {
        for (std::size_t ch = 0; ch < 3; ++ch)
            std::fill_n(pipeline.room(ch, 128), 128, static_cast<std::int32_t>(record));
        ok = pipeline.commit(128);
    }
    // The && short-circuits: finish() runs only if every commit succeeded, and then it must report
    // the refusal itself.
    EXPECT_FALSE(ok && pipeline.finish());
    EXPECT_EQ(router.total(), 5U);
    // The sink refused; libmseed had nothing to say.
    EXPECT_EQ(pipeline.error(), "");
}

} // namespace
