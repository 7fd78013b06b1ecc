// Writes benchmark data files: realistic three-component records of 512 samples (microseism,
// sensor noise, occasional local events) in the binary or the text form.
//
//   make_bench_input --form binary|text [--samples integer|decimal] --size-mb N --out FILE
//   make_bench_input --form binary|text [--samples ...] --files N --records R --out DIR
//                    [--prefix P]
//
// The record stream depends only on --seed, never on the form or the sample style, so every
// file made with one seed holds the same records (a decimal sample truncates toward zero to
// the integer one): combined outputs of different forms must agree on their common prefix.
// Prints "records R bytes B header H" (H: length of the header line without terminator).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int LENGTH = 512;
constexpr double FREQUENCY = 20.0;
constexpr double PI = 3.14159265358979323846;
constexpr char HEADER[] =
    "!S512Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 00:00:00";

[[noreturn]] void die(const std::string &text) {
    std::fprintf(stderr, "make_bench_input: %s\n", text.c_str());
    std::exit(1);
}

// splitmix64: fast, deterministic on every platform, good enough for noise.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Irwin-Hall sum of four uniforms, unit variance: close enough to Gaussian for sensor
    // noise and much cheaper than Box-Muller.
    double noise() {
        return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772;
    }

private:
    std::uint64_t state;
};

// One record of samples in thousandths, truncated toward zero; the integer sample is
// milli / 1000 (also toward zero), so both styles agree after the reader truncates.
struct Record {
    int minute = 0;
    int second = 0;
    long milli[3][LENGTH] = {};
};

// A local event: a decaying oscillation that may span several records.
struct irregular_step {
    double start = 0.0;
    double amplitude = 0.0;
    double decay = 1.0;
    double omega = 0.0;
    double phase[3] = {};
    double gain[3] = {};
    bool active = false;
};

class Signal {
public:
    explicit Signal(std::uint64_t seed) : rng(seed) {}

    void next_record(Record &rec) {
        const double t0 = static_cast<double>(index) * LENGTH / FREQUENCY;
        // Time words: minutes and seconds of the day, wrapping at midnight as real days do.
        const long long secs = index * LENGTH * 10 / static_cast<long long>(FREQUENCY * 10) % 86400;
        rec.minute = static_cast<int>(secs / 60);
        rec.second = static_cast<int>(secs % 60);
        ++index;
        if (!event.active && rng.uniform() < 0.02)
            start_event(t0 + rng.uniform() * LENGTH / FREQUENCY);
        // Two microseism tones per component, advanced by rotation and re-anchored with
        // exact sin/cos once per record, so that generation stays far faster than reading.
        static constexpr double F1 = 0.18, F2 = 0.31, A1 = 300.0, A2 = 120.0;
        static constexpr double SCALE[3] = {1.0, 0.8, 0.5};
        const double envelope = 1.0 + 0.5 * std::sin(2 * PI * t0 / 21600.0);
        const double d1 = 2 * PI * F1 / FREQUENCY, d2 = 2 * PI * F2 / FREQUENCY;
        const double c1 = std::cos(d1), s1 = std::sin(d1), c2 = std::cos(d2), s2 = std::sin(d2);
        for (int c = 0; c < 3; ++c) {
            const double shift = 0.7 * c;
            double x1 = std::cos(2 * PI * F1 * t0 + shift), y1 = std::sin(2 * PI * F1 * t0 + shift);
            double x2 = std::cos(2 * PI * F2 * t0 + 1 + shift),
                   y2 = std::sin(2 * PI * F2 * t0 + 1 + shift);
            const double scale = SCALE[c] * envelope;
            const double offset = (c - 1) * 40.0;
            for (int i = 0; i < LENGTH; ++i) {
                double v = scale * (A1 * y1 + A2 * y2) + 25.0 * rng.noise() + offset;
                if (event.active) {
                    const double dt = t0 + i / FREQUENCY - event.start;
                    if (dt >= 0)
                        v += event.gain[c] * event.amplitude * std::exp(-dt / event.decay) *
                             std::sin(event.omega * dt + event.phase[c]);
                }
                v = v > 32767.0 ? 32767.0 : v < -32767.0 ? -32767.0 : v;
                rec.milli[c][i] = static_cast<long>(v * 1000.0);
                const double nx1 = x1 * c1 - y1 * s1, nx2 = x2 * c2 - y2 * s2;
                y1 = x1 * s1 + y1 * c1;
                y2 = x2 * s2 + y2 * c2;
                x1 = nx1;
                x2 = nx2;
            }
        }
        // An event ends once it has faded below the noise.
        if (event.active) {
            const double end = event.start + event.decay * std::log(event.amplitude / 5.0);
            if (end < t0 + LENGTH / FREQUENCY)
                event.active = false;
        }
    }

private:
    void start_event(double at) {
        event.active = true;
        event.start = at;
        // Log-uniform amplitudes: mostly small events, a few that clip at full scale.
        event.amplitude = 200.0 * std::pow(250.0, rng.uniform());
        event.decay = 2.0 + 8.0 * rng.uniform();
        event.omega = 2 * PI * (1.0 + 4.0 * rng.uniform());
        for (int c = 0; c < 3; ++c) {
            event.phase[c] = 2 * PI * rng.uniform();
            event.gain[c] = 0.5 + rng.uniform();
        }
    }

    Rng rng;
    long long index = 0;
    irregular_step event;
};

char *put_int(char *p, long v) {
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

// Three decimals always, as a %.3f writer would: 12.375, -0.040, 7.000.
char *put_milli(char *p, long milli) {
    if (milli < 0) {
        *p++ = '-';
        milli = -milli;
    }
    p = put_int(p, milli / 1000);
    const long frac = milli % 1000;
    p[0] = '.';
    p[1] = static_cast<char>('0' + frac / 100);
    p[2] = static_cast<char>('0' + frac / 10 % 10);
    p[3] = static_cast<char>('0' + frac % 10);
    return p + 4;
}

void put_word(char *&p, long w) {
    const auto u = static_cast<unsigned long>(w);
    *p++ = static_cast<char>(u & 0xFF);
    *p++ = static_cast<char>((u >> 8) & 0xFF);
}

// Appends one record in the chosen form; yields the end of what was written. The caller
// leaves room for the longest record (text, every sample at "-32767.999").
char *encode(char *p, const Record &rec, bool binary, bool decimal) {
    for (int c = 0; c < 3; ++c) {
        if (binary) {
            put_word(p, rec.minute);
            put_word(p, rec.second);
            for (int i = 0; i < LENGTH; ++i)
                put_word(p, rec.milli[c][i] / 1000);
            continue;
        }
        p = put_int(p, rec.minute);
        *p++ = ' ';
        p = put_int(p, rec.second);
        for (int i = 0; i < LENGTH; ++i) {
            *p++ = ' ';
            p = decimal ? put_milli(p, rec.milli[c][i]) : put_int(p, rec.milli[c][i] / 1000);
        }
        *p++ = '\n';
    }
    return p;
}

constexpr std::size_t MAX_RECORD = 3 * (2 * 8 + LENGTH * 12 + 1);
constexpr std::size_t FLUSH_AT = 1 << 20;

class Writer {
public:
    explicit Writer(const std::string &path) : name(path), buf(FLUSH_AT + MAX_RECORD) {
        f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            die("cannot create " + path + ": " + std::strerror(errno));
        pos = buf.data();
    }
    char *at() { return pos; }
    void advance(char *to) {
        written += static_cast<std::size_t>(to - pos);
        pos = to;
        if (static_cast<std::size_t>(pos - buf.data()) >= FLUSH_AT)
            flush();
    }
    void flush() {
        const auto n = static_cast<std::size_t>(pos - buf.data());
        if (n != 0 && std::fwrite(buf.data(), 1, n, f) != n)
            die("cannot write " + name + ": " + std::strerror(errno));
        pos = buf.data();
    }
    void close() {
        flush();
        if (std::fclose(f) != 0)
            die("cannot close " + name + ": " + std::strerror(errno));
    }
    std::size_t size() const { return written; }

private:
    std::string name;
    std::vector<char> buf;
    char *pos;
    FILE *f;
    std::size_t written = 0;
};

void write_header(Writer &w, bool binary) {
    char *p = w.at();
    std::memcpy(p, HEADER, sizeof HEADER - 1);
    p += sizeof HEADER - 1;
    *p++ = binary ? '\r' : '\n';
    w.advance(p);
}

void usage() {
    std::fputs("usage: make_bench_input --form binary|text [--samples integer|decimal]\n"
               "         (--size-mb N --out FILE | --files N --records R --out DIR [--prefix P])\n"
               "         [--seed S]\n"
               "MB are 2^20 bytes; a file ends with the first record that reaches the size.\n",
               stderr);
    std::exit(2);
}

double number(const char *text) {
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0))
        usage();
    return v;
}

} // namespace

int main(int argc, char **argv) {
    std::string form, samples = "integer", out, prefix = "part";
    double size_mb = -1, files = -1, records = -1;
    std::uint64_t seed = 20140819;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *val = argv[++i];
        if (opt == "--form")
            form = val;
        else if (opt == "--samples")
            samples = val;
        else if (opt == "--size-mb")
            size_mb = number(val);
        else if (opt == "--files")
            files = number(val);
        else if (opt == "--records")
            records = number(val);
        else if (opt == "--out")
            out = val;
        else if (opt == "--prefix")
            prefix = val;
        else if (opt == "--seed")
            seed = static_cast<std::uint64_t>(number(val));
        else
            usage();
    }
    if ((form != "binary" && form != "text") || (samples != "integer" && samples != "decimal") ||
        out.empty() || (size_mb < 0) == (files < 0) || (files >= 0 && records < 1))
        usage();
    const bool binary = form == "binary";
    const bool decimal = samples == "decimal";

    Signal signal(seed);
    Record rec;
    std::size_t total_records = 0, total_bytes = 0;
    auto write_records = [&](Writer &w, double limit_bytes, double limit_records) {
        write_header(w, binary);
        for (double n = 0;
             n < limit_records && (n == 0 || static_cast<double>(w.size()) < limit_bytes); ++n) {
            signal.next_record(rec);
            w.advance(encode(w.at(), rec, binary, decimal));
            ++total_records;
        }
        w.close();
        total_bytes += w.size();
    };
    if (size_mb >= 0) {
        Writer w(out);
        write_records(w, size_mb * 1048576.0, HUGE_VAL);
    } else {
        for (long k = 0; k < static_cast<long>(files); ++k) {
            char name[64];
            std::snprintf(name, sizeof name, "%05ld.dat", k);
            Writer w(out + "/" + prefix + name);
            write_records(w, HUGE_VAL, records);
        }
    }
    std::printf("records %zu bytes %zu header %zu\n", total_records, total_bytes,
                sizeof HEADER - 1);
    return 0;
}
