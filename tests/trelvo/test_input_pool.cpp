// The readers of one run sharing an input pool: every input, whatever came before it through the
// pool (other forms, gzip or plain, damage, a pipe), reads as it reads with buffers of its own,
// and the pool's read-ahead thread is started once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "stream.h"
#include "trelvo_internal.h"

namespace {

// Records of 512 samples at 20 Hz, 26 s apart.
fixture::FileLayout records_of(fixture::Form form, int count, int seed) {
    fixture::FileLayout layout;
    layout.form = form;
    layout.header = fixture::header_line();
    for (int k = 0; k < count; ++k) {
        const int at = k * 26;
        layout.records.push_back(fixture::make_record(512, seed + k, at / 60, at % 60));
    }
    return layout;
}

std::string whole(const std::string &bytes) { return bytes; }
std::string cut_at_two_thirds(const std::string &bytes) {
    return bytes.substr(0, bytes.size() * 2 / 3);
}
std::string garbled_in_the_middle(const std::string &bytes) {
    std::string out = bytes;
    for (std::size_t i = out.size() / 2; i < out.size() / 2 + 64; ++i)
        out[i] = static_cast<char>(out[i] ^ 0x5A);
    return out;
}

struct pool_case {
    const char *name;
    fixture::Form form;
    bool gz;
    bool pipe; // read through a named pipe
    std::string (*damage)(const std::string &bytes);
};

void PrintTo(const pool_case &c, std::ostream *os) { *os << c.name; }

const pool_case INPUTS[] = {
    {"gzip_binary", fixture::Form::BINARY, true, false, whole},
    {"gzip_binary_cut_off", fixture::Form::BINARY, true, false, cut_at_two_thirds},
    {"gzip_binary_garbled", fixture::Form::BINARY, true, false, garbled_in_the_middle},
    {"plain_binary", fixture::Form::BINARY, false, false, whole},
    {"plain_binary_cut_off", fixture::Form::BINARY, false, false, cut_at_two_thirds},
    {"gzip_text", fixture::Form::TEXT, true, false, whole},
    {"plain_text", fixture::Form::TEXT, false, false, whole},
    {"gzip_binary_pipe", fixture::Form::BINARY, true, true, whole},
    {"plain_text_pipe", fixture::Form::TEXT, false, true, whole},
};

struct reading {
    std::vector<fixture::Record> records;
    std::string messages;
    bool damaged = false;
};

void collect(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += m.text;
}

class InputPool : public testing::TestWithParam<pool_case> {
protected:
    InputPool() : min_size(Trelvo::input_stream::set_read_ahead_min_size(0)) {
        // Every row's file, each with records of its own.
        int seed = 0;
        for (const pool_case &c : INPUTS) {
            const std::string bytes = fixture::file_bytes(records_of(c.form, 300, seed += 1000));
            const std::string name = std::string(c.name) + (c.gz ? ".dat.gz" : ".dat");
            const std::string path = dir.path(name);
            contents.push_back(c.damage(c.gz ? fixture::gzip_bytes(bytes) : bytes));
            if (c.pipe) {
                EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            } else {
                fixture::write_file(path, contents.back());
            }
            paths.push_back(path);
        }
    }
    ~InputPool() override { Trelvo::input_stream::set_read_ahead_min_size(min_size); }

    // Reads input k, through pool when not null; a pipe is fed by a thread of the test's.
    reading read(std::size_t k, Trelvo::input_pool *pool) {
        std::thread feeder;
        if (INPUTS[k].pipe)
            feeder = std::thread([&, k] { fixture::write_file(paths[k], contents[k]); });
        reading out;
        Trelvo::set_message_sink(collect, &out.messages);
        {
            Trelvo::TRELVO_arguments args;
            args.m_concat = true;
            args.m_pool = pool;
            std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(paths[k].c_str(), &args));
            while (r->getdata() != -1)
                out.records.push_back(fixture::current_record(*r));
            out.damaged = r->ended_on_damage();
        }
        Trelvo::set_message_sink(nullptr, nullptr);
        if (feeder.joinable())
            feeder.join();
        return out;
    }

    fixture::TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    unsigned long long min_size;
};

// The row's input first, then every input of the table, then the row's again, all through one
// pool: each reads as it does alone.
TEST_P(InputPool, EachInputReadsAsAloneWhateverCameBefore) {
    std::size_t row = 0;
    while (std::string(INPUTS[row].name) != GetParam().name)
        ++row;
    std::vector<std::size_t> order{row};
    for (std::size_t k = 0; k < std::size(INPUTS); ++k)
        order.push_back(k);
    order.push_back(row);

    std::vector<reading> alone;
    for (std::size_t k = 0; k < std::size(INPUTS); ++k)
        alone.push_back(read(k, nullptr));
    std::thread([] {}).join();
    const int before = fixture::thread_count();
    Trelvo::input_pool pool;
    for (std::size_t k : order) {
        const reading pooled = read(k, &pool);
        EXPECT_GT(pooled.records.size(), 10U) << INPUTS[k].name;
        EXPECT_TRUE(fixture::same_records(pooled.records, alone[k].records)) << INPUTS[k].name;
        EXPECT_EQ(pooled.messages, alone[k].messages) << INPUTS[k].name;
        EXPECT_EQ(pooled.damaged, alone[k].damaged) << INPUTS[k].name;
        EXPECT_EQ(pooled.damaged, INPUTS[k].damage != whole) << INPUTS[k].name;
    }
    // One read-ahead thread for every gzip file, kept while the pool lives, given back after.
    EXPECT_EQ(pool.own().threads_started(), 1U);
    EXPECT_LE(fixture::thread_count(), before + 1);
    EXPECT_EQ(Trelvo::busy_threads(), 1U) << "a job kept its slot";
}

INSTANTIATE_TEST_SUITE_P(Table, InputPool, testing::ValuesIn(INPUTS),
                         [](const testing::TestParamInfo<pool_case> &i) { return i.param.name; });

// Two readers of one pool open at once (a merge of overlapping inputs): the second finds the
// pool's thread busy and inflates in its own thread or on one of its own, as the budget
// allows, with the same records.
TEST(InputPoolAtOnce, TwoGzipReadersOpenTogether) {
    const unsigned long long min_size = Trelvo::input_stream::set_read_ahead_min_size(0);
    fixture::TempDir dir;
    const std::string a = dir.path("a.dat.gz");
    const std::string b = dir.path("b.dat.gz");
    const fixture::FileLayout la = records_of(fixture::Form::BINARY, 300, 1);
    const fixture::FileLayout lb = records_of(fixture::Form::BINARY, 300, 5000);
    fixture::write_file(a, fixture::gzip_bytes(fixture::file_bytes(la)));
    fixture::write_file(b, fixture::gzip_bytes(fixture::file_bytes(lb)));
    const Trelvo::thread_message_sink quiet(nullptr, nullptr);
    Trelvo::input_pool pool;
    {
        Trelvo::TRELVO_arguments args;
        args.m_pool = &pool;
        std::unique_ptr<Trelvo::TRELVO> ra(Trelvo::detect(a.c_str(), &args));
        std::unique_ptr<Trelvo::TRELVO> rb(Trelvo::detect(b.c_str(), &args));
        std::size_t n = 0;
        bool more_a = true;
        bool more_b = true;
        while (more_a || more_b) {
            more_a = more_a && ra->getdata() != -1;
            if (more_a) {
                EXPECT_EQ(fixture::current_record(*ra).samples, la.records[n].samples);
            }
            more_b = more_b && rb->getdata() != -1;
            if (more_b) {
                EXPECT_EQ(fixture::current_record(*rb).samples, lb.records[n].samples);
            }
            ++n;
        }
        EXPECT_EQ(n, 301U);
    }
    EXPECT_EQ(pool.own().threads_started(), 1U);
    Trelvo::input_stream::set_read_ahead_min_size(min_size);
}

} // namespace
