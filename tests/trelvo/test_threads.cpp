// Readers on several threads at once: each thread reads its own files, the results equal
// reading them one by one, and the sink, the fatal mode and the time-zone switch are shared
// safely (run under ThreadSanitizer by `make tsan`).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "stream.h"
#include "trelvo.h"

namespace {

// What one read of one path yields; each field is compared between the pass on one thread and the
// pass on four, so a difference in records, instants, damage or the fatal text shows which part
// differs.
struct Outcome {
    std::vector<fixture::Record> records;
    std::vector<long long> instants;
    bool damaged = false;
    bool failed = false;
    std::string fatal;
};

// Only `fatal_error` is caught: in the throwing mode a fatal error becomes `failed` with its text,
// and the records read before it stay in the outcome; any other exception leaves the function.
Outcome read_all(const std::string &path) {
    Outcome out;
    try {
        Trelvo::TRELVO_arguments args;
        args.m_concat = true;
        std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(path.c_str(), &args));
        while (r->getdata() != -1) {
            out.records.push_back(fixture::current_record(*r));
            out.instants.push_back(static_cast<long long>(r->get_rectime(0)));
        }
        out.damaged = r->ended_on_damage();
    } catch (const Trelvo::fatal_error &e) {
        out.failed = true;
        out.fatal = e.what();
    }
    return out;
}

struct Collected {
    std::mutex lock;
    std::string text;
};

// Readers on four threads call the sink at once, so the lock keeps the appends to one string from
// racing.
void collect(const Trelvo::message &m, void *context) {
    auto *c = static_cast<Collected *>(context);
    std::lock_guard<std::mutex> hold(c->lock);
    c->text += m.text;
}

TEST(Threads, FourReadersAtOnceGetWhatOneReaderGets) {
    fixture::TempDir dir;
    std::vector<std::string> paths;
    // Eight files that vary in form (even binary, odd text), record length (i % 4 < 2 gives 512
    // samples, else 128) and packing (i % 3 == 0 gzip, so files 0, 3 and 6).
    for (int i = 0; i < 8; ++i) {
        fixture::FileLayout layout;
        layout.form = i % 2 == 0 ? fixture::Form::BINARY : fixture::Form::TEXT;
        layout.length = i % 4 < 2 ? 512 : 128;
        layout.header = fixture::header_line('S', static_cast<int>(layout.length), "20.0");
        for (int k = 0; k < 40; ++k)
            layout.records.push_back(fixture::make_record(layout.length, i * 100 + k, k, i));
        std::string bytes = fixture::file_bytes(layout);
        if (i == 5)
            bytes.resize(bytes.size() - 100); // damaged: cut inside its last record
        const std::string name = "2014/08/20140819/Q40819" + std::to_string(20 + i) + ".dat";
        fixture::write_file(
            dir.path(name + (i % 3 == 0 ? ".gz" : "")),
            fixture::packed(bytes, i % 3 == 0 ? fixture::Packing::GZIP : fixture::Packing::PLAIN));
        paths.push_back(dir.path(name + (i % 3 == 0 ? ".gz" : "")));
    }
    // A ninth path that does not exist; with fatal errors throwing, `read_all` records it as
    // failed instead of the process ending.
    paths.push_back(dir.path("missing.dat")); // fatal, in the throwing mode

    // The same fatal mode and sink serve both passes, so the sequential pass is the baseline the
    // threaded one must match.
    Trelvo::set_fatal_throws(true);
    Collected messages;
    Trelvo::set_message_sink(collect, &messages);
    std::vector<Outcome> alone;
    for (const std::string &p : paths)
        alone.push_back(read_all(p));

    // Sized before the threads start, so each thread writes only its own elements and the vector
    // never reallocates under them.
    std::vector<Outcome> together(paths.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t reads indices t, t + 4, t + 8: with nine paths thread 0 reads 0, 4 and 8,
            // and the others two each.
            for (std::size_t i = t; i < paths.size(); i += 4)
                together[i] = read_all(paths[i]);
        });
    for (std::thread &th : threads)
        th.join();
    Trelvo::set_message_sink(nullptr, nullptr);
    Trelvo::set_fatal_throws(false);

    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_TRUE(fixture::same_records(together[i].records, alone[i].records));
        EXPECT_EQ(together[i].instants, alone[i].instants);
        EXPECT_EQ(together[i].damaged, alone[i].damaged);
        EXPECT_EQ(together[i].failed, alone[i].failed);
        EXPECT_EQ(together[i].fatal, alone[i].fatal);
    }
    EXPECT_EQ(alone[0].records.size(), 40u);
    EXPECT_TRUE(alone[5].damaged);
    EXPECT_TRUE(alone.back().failed);
    // Every file announced twice (alone, then on a thread), each announcement whole.
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
        // The whole "File: … Type:" text is searched for, so an announcement interleaved with
        // another thread's would not be found; the second search starts past the first hit.
        const std::string line = "File: " + paths[i] + " Type:";
        const std::size_t first = messages.text.find(line);
        ASSERT_NE(first, std::string::npos);
        EXPECT_NE(messages.text.find(line, first + 1), std::string::npos);
    }
}

} // namespace
