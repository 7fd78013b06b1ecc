// The compiled part of the Python package trelvo (trelvo._trelvo): the reading library's
// records as numpy arrays, read with the interpreter's lock released, its fatal errors as
// TrelvoError and its messages as Python warnings.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "array_reading.h"
#include "combine_engine.h"
#include "file_sets.h"
#include "message_capture.h"
#include "trelvo.h"

namespace py = pybind11;

namespace {

using pytrelvo::message_capture;

// The exception and the warning categories, created at import (and kept for the life of the
// process); the package exports them.
PyObject *trelvo_error = nullptr;
PyObject *trelvo_warning = nullptr;
PyObject *damage_warning = nullptr;

// Every call reaches the compiled part through a function of the package, so that the frame two
// levels up is the caller's.
constexpr int WARNING_STACK_LEVEL = 2;

// Text of the library (messages, header texts) or a path as Python text, decoded as os.fsdecode
// does: bytes that are not UTF-8 survive the round trip through os.fsencode.
py::str decoded(const std::string &text) {
    PyObject *s =
        PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (s == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// A library message as a warning of category; an exception when the warnings filter makes it
// an error.
void warn(PyObject *category, const std::string &text) {
    py::module_::import("warnings")
        .attr("warn")(decoded(text), py::handle(category), WARNING_STACK_LEVEL);
}

// The category of a library message: damage reports are DamageWarnings, the rest
// TrelvoWarnings.
PyObject *category_of(const Trelvo::message &m) {
    return m.kind == Trelvo::message_kind::DAMAGE ? damage_warning : trelvo_warning;
}

void warn_all(const std::vector<Trelvo::message> &messages) {
    for (const Trelvo::message &m : messages)
        warn(category_of(m), m.text);
}

// Messages of the library users outside any call of the module.
void warn_stray() { warn_all(pytrelvo::take_stray_messages()); }

// Runs body with the interpreter's lock released and the library's messages captured; the
// messages become warnings once the lock is back, also when body throws (its exception then
// follows the warnings). The interpreter's lock is released before any other is taken.
template <typename Body> void run_released(Body &&body) {
    std::vector<Trelvo::message> messages;
    std::exception_ptr failure;
    {
        py::gil_scoped_release released;
        // Calls on several Python threads are jobs of the thread budget, as a pool's are.
        const Trelvo::thread_jobs job(1);
        message_capture capture;
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        messages = capture.take();
    }
    warn_stray();
    warn_all(messages);
    if (failure)
        std::rethrow_exception(failure);
}

py::object text_or_none(const std::string &text) {
    return text.empty() ? py::object(py::none()) : py::object(decoded(text));
}

py::dict header_dict(const pytrelvo::header_fields &h) {
    py::dict d;
    d["path"] = decoded(h.path);
    d["form"] = h.binary ? "binary" : "text";
    d["compression"] = h.gzip ? "gzip" : "plain";
    d["kind"] = h.new_type ? py::object(py::str(h.unixtime ? "U" : "S")) : py::object(py::none());
    d["type"] = h.new_type ? "FT_NEW" : "FT_OLD";
    d["length"] = h.length;
    d["frequency"] = h.frequency;
    d["gain"] = h.gain;
    d["station"] =
        h.station == 0 ? py::object(py::none()) : py::object(decoded(std::string(1, h.station)));
    d["date"] = text_or_none(h.date);
    d["time"] = text_or_none(h.time);
    d["path_day"] = h.path_day == 0 ? py::object(py::none()) : py::object(py::int_(h.path_day));
    d["time_base"] = h.time_base;
    return d;
}

// The block of a growing array as a numpy array that frees it when numpy is done with it.
template <typename T>
py::array_t<T> hand_over(pytrelvo::growing_array<T> &block, std::vector<py::ssize_t> shape) {
    T *data = block.release();
    if (data == nullptr)
        return py::array_t<T>(shape);
    py::capsule owner(data, [](void *p) { std::free(p); });
    return py::array_t<T>(shape, data, owner);
}

pytrelvo::sample_type sample_type_of(const std::string &dtype) {
    if (dtype == "float64")
        return pytrelvo::sample_type::FLOAT64;
    if (dtype == "float32")
        return pytrelvo::sample_type::FLOAT32;
    if (dtype == "int32")
        return pytrelvo::sample_type::INT32;
    if (dtype == "int16")
        return pytrelvo::sample_type::INT16;
    throw py::value_error("dtype must be one of float64, float32, int32, int16, not " + dtype);
}

// trelvo._trelvo.sample_times: the instants (ns) of every sample of the records with these
// instants (seconds) and indexes in their file, as read_file gives them with times.
py::array_t<std::int64_t> sample_times(std::size_t length, double frequency, bool new_type,
                                       long long first_instant,
                                       py::array_t<std::int64_t, py::array::c_style> instants,
                                       py::array_t<std::int64_t, py::array::c_style> index) {
    if (instants.size() != index.size())
        throw py::value_error("instants and index differ in length");
    const auto records = static_cast<std::size_t>(instants.size());
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(records * length));
    const pytrelvo::sample_clock clock(length, frequency, new_type);
    std::int64_t *to = out.mutable_data();
    const std::int64_t *at = instants.data();
    const std::int64_t *k = index.data();
    {
        py::gil_scoped_release released;
        for (std::size_t r = 0; r < records; ++r)
            clock.fill(to + r * length, at[r], static_cast<std::uint64_t>(k[r]), first_instant);
    }
    return out;
}

// trelvo._trelvo.read_file: the records of one file that overlap [start, end), the samples as
// dtype, their instants only with times.
py::dict read_file(const std::string &path, std::optional<double> start, std::optional<double> end,
                   const std::string &dtype, bool times) {
    pytrelvo::time_window window;
    if (start)
        window.start = *start;
    if (end)
        window.end = *end;
    pytrelvo::file_arrays arrays;
    arrays.type = sample_type_of(dtype);
    arrays.with_times = times;
    run_released([&] { pytrelvo::read_arrays(path, window, arrays); });
    warn_all(arrays.messages);
    if (arrays.damaged)
        warn(damage_warning, arrays.damage_message);

    const auto records = static_cast<py::ssize_t>(arrays.index.size());
    const auto samples = records * static_cast<py::ssize_t>(arrays.header.length);
    py::dict d = header_dict(arrays.header);
    switch (arrays.type) {
    case pytrelvo::sample_type::FLOAT64:
        d["data"] = hand_over(arrays.data, {samples, 3});
        break;
    case pytrelvo::sample_type::FLOAT32:
        d["data"] = hand_over(arrays.data_f32, {samples, 3});
        break;
    case pytrelvo::sample_type::INT32:
        d["data"] = hand_over(arrays.data_i32, {samples, 3});
        break;
    case pytrelvo::sample_type::INT16:
        d["data"] = hand_over(arrays.data_i16, {samples, 3});
        break;
    }
    if (times)
        d["times"] = hand_over(arrays.times, {samples});
    else
        d["times"] = py::none();
    d["instants"] = hand_over(arrays.instants, {records});
    d["first_instant"] = arrays.first_instant;
    d["record_times"] = hand_over(arrays.starts, {records});
    d["record_index"] = hand_over(arrays.index, {records});
    d["words"] = hand_over(arrays.words, {records, 2});
    py::list steps;
    for (const pytrelvo::step_event &e : arrays.steps)
        steps.append(py::make_tuple(pytrelvo::step_kind_name(e.kind, "regular"), e.from_index,
                                    e.to_index, e.from_instant, e.to_instant, e.step,
                                    std::fabs(static_cast<double>(e.step) - e.duration),
                                    Trelvo::step_tolerance(e.duration)));
    d["steps"] = steps;
    d["steps_checked"] = arrays.steps_checked;
    d["ended_on_damage"] = arrays.damaged;
    d["damage_message"] = text_or_none(arrays.damage_message);
    return d;
}

const char *status_name(pytrelvo::file_summary::status_kind s) {
    switch (s) {
    case pytrelvo::file_summary::OK:
        return "ok";
    case pytrelvo::file_summary::DAMAGED:
        return "damaged";
    case pytrelvo::file_summary::FAILED:
        return "failed";
    }
    return "?";
}

// trelvo._trelvo.summarize: trelvo_info's line of each file, as values.
py::list summarize(const std::vector<std::string> &paths) {
    std::vector<pytrelvo::file_summary> summaries;
    run_released([&] {
        for (const std::string &path : paths)
            summaries.push_back(pytrelvo::summarize_file(path));
    });
    py::list out;
    for (const pytrelvo::file_summary &f : summaries) {
        // Damage and failure are the rows' status and message, not warnings: a caller that
        // turns DamageWarning into an error still gets every row.
        for (const Trelvo::message &m : f.messages)
            if (m.kind != Trelvo::message_kind::DAMAGE)
                warn(trelvo_warning, m.text);
        py::dict d;
        if (f.opened) {
            d = header_dict(f.header);
        } else {
            d["path"] = decoded(f.header.path);
            for (const char *key : {"form", "compression", "kind", "type", "length", "frequency",
                                    "gain", "station", "date", "time", "path_day", "time_base"})
                d[key] = py::none();
        }
        d["status"] = status_name(f.status);
        d["message"] = text_or_none(f.message);
        d["records"] = f.records;
        const bool instants = f.opened && f.header.new_type && f.records > 0;
        d["first"] = instants ? py::object(py::int_(f.first)) : py::object(py::none());
        d["last"] = instants ? py::object(py::int_(f.last)) : py::object(py::none());
        d["earliest"] = instants ? py::object(py::int_(f.earliest)) : py::object(py::none());
        d["latest"] = instants ? py::object(py::int_(f.latest)) : py::object(py::none());
        // trelvo_info's duration and recorded: "-" where not finite.
        const double duration = Trelvo::record_duration(f.header.length, f.header.frequency);
        const double covered = static_cast<double>(f.latest - f.earliest) + duration;
        const double recorded = static_cast<double>(f.records) * duration;
        d["duration"] =
            f.checked && f.records > 0 ? py::object(py::float_(covered)) : py::object(py::none());
        d["recorded"] = f.opened && std::isfinite(recorded) ? py::object(py::float_(recorded))
                                                            : py::object(py::none());
        d["checked"] = f.checked;
        d["gaps"] = f.checked ? py::object(py::int_(f.gaps)) : py::object(py::none());
        d["overlaps"] = f.checked ? py::object(py::int_(f.overlaps)) : py::object(py::none());
        d["backward"] = f.checked ? py::object(py::int_(f.backward)) : py::object(py::none());
        out.append(d);
    }
    return out;
}

// trelvo._trelvo.RecordReader: one open file, read a record at a time. Calls from several
// threads take turns; the reader is released at the end of the records, by close(), or when
// the object goes.
class record_reader {
public:
    explicit record_reader(const std::string &path) {
        run_released([&] { source_ = std::make_unique<pytrelvo::record_source>(path); });
        warn_all(source_->take_messages());
        header_ = header_dict(source_->header());
    }

    py::dict header() const { return header_; }
    bool ended_on_damage() const { return damaged_; }

    // (index, first sample's instant in ns, time words or None, samples (length, 3), sample
    // instants in ns), or None after the last record.
    py::object next() {
        std::size_t n = 0;
        std::unique_ptr<double, decltype(&std::free)> samples(nullptr, std::free);
        std::unique_ptr<std::int64_t, decltype(&std::free)> times(nullptr, std::free);
        std::uint64_t index = 0;
        bool new_type = true;
        int words[2] = {0, 0};
        bool got = false;
        std::vector<Trelvo::message> messages;
        std::string damage;
        run_released([&] {
            std::lock_guard<std::mutex> hold(lock_);
            if (!source_)
                return;
            got = source_->next();
            if (got) {
                n = source_->header().length;
                new_type = source_->header().new_type;
                index = source_->index();
                words[0] = source_->word(0);
                words[1] = source_->word(1);
                samples.reset(static_cast<double *>(std::malloc(3 * n * sizeof(double) + 1)));
                times.reset(static_cast<std::int64_t *>(std::malloc(n * sizeof(std::int64_t) + 1)));
                if (!samples || !times)
                    throw std::bad_alloc();
                source_->copy_samples(samples.get());
                source_->sample_times(times.get());
            }
            messages = source_->take_messages();
            if (!got) {
                damaged_ = source_->ended_on_damage();
                damage = source_->damage_message();
                source_.reset();
            }
        });
        warn_all(messages);
        if (!got) {
            if (!damage.empty())
                warn(damage_warning, damage);
            return py::none();
        }
        const std::int64_t first = n > 0 ? times.get()[0] : pytrelvo::NOT_A_TIME;
        const auto length = static_cast<py::ssize_t>(n);
        py::capsule samples_owner(samples.get(), [](void *p) { std::free(p); });
        double *samples_data = samples.release();
        py::capsule times_owner(times.get(), [](void *p) { std::free(p); });
        std::int64_t *times_data = times.release();
        py::object word_pair =
            new_type ? py::object(py::make_tuple(words[0], words[1])) : py::object(py::none());
        return py::make_tuple(
            index, first, word_pair,
            py::array_t<double>({length, py::ssize_t{3}}, samples_data, samples_owner),
            py::array_t<std::int64_t>({length}, times_data, times_owner));
    }

    void close() {
        run_released([&] {
            std::lock_guard<std::mutex> hold(lock_);
            source_.reset();
        });
    }

    bool closed() {
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> hold(lock_);
        return !source_;
    }

private:
    std::mutex lock_;
    std::unique_ptr<pytrelvo::record_source> source_;
    py::dict header_;
    bool damaged_ = false;
};

// trelvo._trelvo.combine: a run of combine_trelvo. Its messages sort out by their kind: the
// information (the inputs' announcements, the de-duplication summary) is only kept; a reader's
// damage report is a DamageWarning and names a damaged input; the error that ends a run which
// wrote nothing or could not write (a refused output or input, a write failure) and every fatal
// error raise TrelvoError; the rest (an input left out because it is the output, warnings) are
// TrelvoWarnings.
py::dict combine_run(const std::vector<std::string> &inputs, const std::string &output, bool sort,
                     bool dedupe, std::optional<double> start, std::optional<double> end,
                     bool unix_time) {
    combine::options o;
    o.sort = sort;
    o.dedupe = dedupe;
    o.has_start = start.has_value();
    o.start = start.value_or(0.0);
    o.has_end = end.has_value();
    o.end = end.value_or(0.0);
    o.unix_time = unix_time;
    combine::outcome result = combine::outcome::FAILED;
    std::vector<Trelvo::message> messages;
    std::exception_ptr failure;
    {
        py::gil_scoped_release released;
        const Trelvo::thread_jobs job(1);
        message_capture capture;
        try {
            if (!o.needs_time()) {
                // Every input is opened once before the run, which would otherwise meet an
                // unreadable one with its output open. (The run's own first look does this
                // when the options need times.)
                message_capture unheard;
                for (const std::string &input : inputs)
                    pytrelvo::record_source check(input);
            }
            result = combine::combine_files(inputs, output, o);
        } catch (...) {
            failure = std::current_exception();
        }
        messages = capture.take();
    }
    warn_stray();

    const bool ended = !failure && (result == combine::outcome::OUTPUT_IS_INPUT ||
                                    result == combine::outcome::OUTPUT_NOT_OPENED ||
                                    result == combine::outcome::REFUSED ||
                                    result == combine::outcome::WRITE_FAILED);
    // The error that ended the run is its last one.
    std::size_t ending = messages.size();
    if (ended)
        for (std::size_t k = 0; k < messages.size(); ++k)
            if (messages[k].kind == Trelvo::message_kind::ERROR)
                ending = k;
    std::string error;
    py::list all;
    py::list damaged;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        const Trelvo::message &m = messages[k];
        all.append(decoded(m.text));
        if (m.kind == Trelvo::message_kind::INFO)
            continue;
        if (k == ending) {
            error = m.text;
            continue;
        }
        if (m.kind == Trelvo::message_kind::DAMAGE)
            damaged.append(decoded(m.input));
        warn(category_of(m), m.text);
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!error.empty())
        throw Trelvo::fatal_error(error);
    py::dict d;
    d["ok"] = result == combine::outcome::OK;
    d["messages"] = all;
    d["damaged"] = damaged;
    return d;
}

double parse_utc(const std::string &text) {
    double seconds = 0.0;
    if (!Trelvo::parse_utc_text(text, seconds))
        throw py::value_error("not a UTC instant: " + text);
    return seconds;
}

} // namespace

PYBIND11_MODULE(_trelvo, m) {
    m.doc() = "The compiled part of trelvo: use the package's functions.";
    // An embedded library never ends the process nor changes the interpreter's time zone, and
    // its messages become warnings.
    Trelvo::set_fatal_throws(true);
    Trelvo::set_utc_switch(false);
    pytrelvo::install_message_sink();

    trelvo_error = PyErr_NewExceptionWithDoc(
        "trelvo.TrelvoError",
        "A file could not be read at all; the message is the reading library's, exactly.",
        PyExc_Exception, nullptr);
    if (trelvo_error == nullptr)
        throw py::error_already_set();
    m.attr("TrelvoError") = py::reinterpret_borrow<py::object>(trelvo_error);
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const Trelvo::fatal_error &e) {
            PyErr_SetObject(trelvo_error, decoded(e.what()).ptr());
        }
    });
    trelvo_warning = PyErr_NewExceptionWithDoc(
        "trelvo.TrelvoWarning", "A message of the reading library.", PyExc_UserWarning, nullptr);
    if (trelvo_warning == nullptr)
        throw py::error_already_set();
    m.attr("TrelvoWarning") = py::reinterpret_borrow<py::object>(trelvo_warning);
    damage_warning = PyErr_NewExceptionWithDoc(
        "trelvo.DamageWarning",
        "A file ended on damage: the records before it were read, nothing after it.",
        trelvo_warning, nullptr);
    if (damage_warning == nullptr)
        throw py::error_already_set();
    m.attr("DamageWarning") = py::reinterpret_borrow<py::object>(damage_warning);

    m.def("read_file", &read_file, py::arg("path"), py::arg("start"), py::arg("end"),
          py::arg("dtype") = "float64", py::arg("times") = true);
    m.def("sample_times", &sample_times, py::arg("length"), py::arg("frequency"),
          py::arg("new_type"), py::arg("first_instant"), py::arg("instants"), py::arg("index"));
    m.def("summarize", &summarize, py::arg("paths"));
    m.def("parse_utc_text", &parse_utc, py::arg("text"));
    m.def("set_thread_budget", &Trelvo::set_thread_budget, py::arg("threads"));
    m.def("get_thread_budget", &Trelvo::get_thread_budget);
    m.def("combine", &combine_run, py::arg("inputs"), py::arg("output"), py::arg("sort"),
          py::arg("dedupe"), py::arg("start"), py::arg("end"), py::arg("unix_time"));
    pytrelvo::add_file_set_functions(m);
    py::class_<record_reader>(m, "RecordReader")
        .def(py::init<const std::string &>(), py::arg("path"))
        .def_property_readonly("header", &record_reader::header)
        .def_property_readonly("ended_on_damage", &record_reader::ended_on_damage)
        .def_property_readonly("closed", &record_reader::closed)
        .def("next", &record_reader::next)
        .def("close", &record_reader::close);
}
