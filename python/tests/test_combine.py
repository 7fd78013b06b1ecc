"""trelvo.combine against combine_trelvo: the same output bytes and the same messages for every
option, damage as a DamageWarning, and the tool's failures as TrelvoError."""
import concurrent.futures
import datetime
import os
import subprocess
import warnings

import pytest

import trelvo
from conftest import (SAMPLES, file_bytes, header_line, make_record, minute_second_words,
                      records_at, recording_warnings, write_file)


def combine_program():
    path = os.environ.get("TRELVO_COMBINE")
    if not path:
        pytest.skip("TRELVO_COMBINE is not set (CTest sets it to the built combine_trelvo)")
    return path


# The tool switches its own process to UTC and says so; the module leaves the interpreter's time
# zone alone and has nothing to say.
TZ_NOTE = "Info: setting TZ=UTC\n"


def run_tool(inputs, out, args=()):
    """(exit status, standard error less the time-zone note) of combine_trelvo."""
    r = subprocess.run([combine_program(), *args, "--out", out, *inputs], capture_output=True)
    return r.returncode, r.stderr.decode().replace(TZ_NOTE, "", 1)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.fixture
def inputs(day_dir):
    """Files for every option: the samples, a file that repeats some of their records (same
    instants, one with other samples), one with a gap, and a damaged one."""
    repeat = [make_record(512, 5, (0, 0)), make_record(512, 6, (0, 26)),
              make_record(512, 7, (0, 51))]
    later = minute_second_words([0, 26, 400, 426])
    cut = file_bytes("text", header_line("S", 512, "20.0", "Q", "2014-08-19", "12:00:00"),
                     records_at(512, minute_second_words([0, 26, 52])), 512)
    files = {
        "samples": list(SAMPLES),
        "repeats": write_file(day_dir, "Q4081924.dat", file_bytes(
            "binary", header_line("S", 512, "20.0", "Q", "2014-08-19", "12:00:00"), repeat,
            512)),
        "gap": write_file(day_dir, "Q4081926.dat", file_bytes(
            "text", header_line("S", 512, "20.0", "Q", "2014-08-19", "13:00:00"),
            records_at(512, later), 512), "gzip"),
        "damaged": write_file(day_dir, "Q4081925.dat", cut[:-900]),
    }
    # A header line with a NUL and more text after it: the output's header ends at the NUL.
    files["nul_header"] = write_file(day_dir, "Q4081928.dat", file_bytes(
        "binary", header_line("S", 512, "20.0", "Q", "2014-08-19", "14:00:00") + "\0junk",
        records_at(512, minute_second_words([0, 26])), 512))
    # Record 1 of the repeats again, with other samples: a conflict for dedupe. The same name
    # in another archive: the path's half-hour slot counts in the instants.
    files["conflict"] = write_file(day_dir.parent.parent.parent / "copy" / day_dir.relative_to(
        day_dir.parent.parent.parent), "Q4081924.dat", file_bytes(
        "binary", header_line("S", 512, "20.0", "Q", "2014-08-19", "12:00:00"),
        [repeat[0], make_record(512, 99, (0, 26))], 512))
    return files


# name -> (inputs, keyword options, combine_trelvo options)
CASES = {
    "in_order": (["samples"], {}, []),
    "sorted": (["gap", "repeats", "samples"], {"sort": True}, ["--sort"]),
    "deduplicated": (["repeats", "conflict", "repeats"], {"dedupe": True}, ["--dedupe"]),
    "sorted_and_deduplicated": (["repeats", "samples", "conflict", "repeats"],
                                {"sort": True, "dedupe": True}, ["--sort", "--dedupe"]),
    "window": (["samples"], {"start": "2014-08-19T10:30:30Z", "end": "2014-08-19T11:01:00Z"},
               ["--start", "2014-08-19T10:30:30Z", "--end", "2014-08-19T11:01:00Z"]),
    "window_of_datetimes": (["samples"], {
        "start": datetime.datetime(2014, 8, 19, 10, 30, 30, tzinfo=datetime.timezone.utc),
        "end": 1408446060}, ["--start", "2014-08-19T10:30:30Z", "--end", "1408446060"]),
    "unix_time": (["samples", "gap"], {"unix_time": True}, ["--unix-time"]),
    "with_a_gap": (["gap"], {}, []),
    "with_damage": (["samples", "damaged", "gap"], {}, []),
    "with_damage_sorted": (["gap", "damaged"], {"sort": True}, ["--sort"]),
    "header_with_a_nul": (["nul_header", "gap"], {}, []),
    "header_with_a_nul_sorted": (["nul_header", "gap"], {"sort": True}, ["--sort"]),
    "header_with_a_nul_unix_time": (["nul_header"], {"unix_time": True}, ["--unix-time"]),
}


def expand(inputs, names):
    out = []
    for name in names:
        out += inputs[name] if isinstance(inputs[name], list) else [inputs[name]]
    return out


@pytest.mark.parametrize("names,options,args", CASES.values(), ids=CASES.keys())
def test_output_and_messages_equal_the_tool(inputs, tmp_path, names, options, args):
    paths = expand(inputs, names)
    status, said = run_tool(paths, str(tmp_path / "tool.dat"), args)
    result, caught = recording_warnings(trelvo.combine, paths, tmp_path / "module.dat",
                                        **options)
    assert read_bytes(tmp_path / "module.dat") == read_bytes(tmp_path / "tool.dat")
    if "nul_header" in names:
        assert b"\0" not in read_bytes(tmp_path / "module.dat").split(b"\r", 1)[0]
    assert "".join(result.messages) == said
    assert result.ok == (status == 0)
    assert result.output == str(tmp_path / "module.dat")
    # Every message but the lines naming the inputs and the summary is a warning, damage a
    # DamageWarning.
    assert [text for _, text in caught] == [m for m in result.messages
                                           if not m.startswith(("File: ", "Summary: "))]
    damage = [text for category, text in caught if category is trelvo.DamageWarning]
    assert len(damage) == len(result.damaged) == ("damaged" in names)
    if damage:
        assert result.damaged == [inputs["damaged"]] and inputs["damaged"] in damage[0]


def test_an_unreadable_input_raises_before_anything_is_written(inputs, tmp_path):
    paths = inputs["samples"][:2] + [str(tmp_path / "missing.dat")] + inputs["samples"][2:]
    status, said = run_tool(paths, str(tmp_path / "tool.dat"))
    assert status == 1
    with pytest.raises(trelvo.TrelvoError) as raised:
        trelvo.combine(paths, tmp_path / "module.dat")
    assert said.endswith(str(raised.value)) and "missing.dat" in str(raised.value)
    assert not (tmp_path / "module.dat").exists()


@pytest.mark.parametrize("case", ["old_type_with_sort", "missing_with_sort",
                                  "output_is_an_input", "output_folder_missing",
                                  "output_full"])
def test_tool_failures_raise_its_message(inputs, day_dir, tmp_path, case):
    paths = list(inputs["samples"])
    out = str(tmp_path / "out.dat")
    args, options = [], {}
    if case == "old_type_with_sort":
        paths.append(write_file(day_dir, "Q4081927.dat", file_bytes(
            "binary", "T old type header", records_at(128, [(0, 0)] * 2), 128, False)))
        args, options = ["--sort"], {"sort": True}
    elif case == "missing_with_sort":
        paths.append(str(tmp_path / "missing.dat"))
        args, options = ["--sort"], {"sort": True}
    elif case == "output_is_an_input":
        out = paths[1]
    elif case == "output_folder_missing":
        out = str(tmp_path / "no" / "such" / "folder.dat")
    elif case == "output_full":
        if not os.path.exists("/dev/full"):
            pytest.skip("no /dev/full here")
        out = "/dev/full"
    before = [read_bytes(p) for p in inputs["samples"]]
    status, said = run_tool(paths, out, args)
    assert status != 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(trelvo.TrelvoError) as raised:
            trelvo.combine(paths, out, **options)
    assert str(raised.value) in said and str(raised.value).strip()
    assert [read_bytes(p) for p in inputs["samples"]] == before


@pytest.mark.parametrize("start,end", [("2014-08-19T11:00:00Z", "2014-08-19T10:00:00Z"),
                                       ("today", None)])
def test_bad_window_is_refused(inputs, tmp_path, start, end):
    with pytest.raises(ValueError):
        trelvo.combine(inputs["samples"], tmp_path / "out.dat", start=start, end=end)
    assert not (tmp_path / "out.dat").exists()


def test_combines_and_reads_on_threads_at_once_lose_no_message(inputs, tmp_path):
    damaged = inputs["damaged"]
    paths = inputs["samples"] + [inputs["gap"], inputs["repeats"]]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        alone = trelvo.combine(paths, tmp_path / "alone.dat", sort=True, dedupe=True)
        del caught[:]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            reads = [pool.submit(trelvo.read, damaged) for _ in range(6)]
            combines = [pool.submit(trelvo.combine, paths, tmp_path / ("out%d.dat" % k),
                                    sort=True, dedupe=True) for k in range(4)]
            assert all(f.result().ended_on_damage for f in reads)
            results = [f.result() for f in combines]
    for r in results:
        assert r.messages == alone.messages
        assert read_bytes(r.output) == read_bytes(alone.output)
    assert sum(w.category is trelvo.DamageWarning for w in caught) == 6
    assert sum(w.category is trelvo.TrelvoWarning for w in caught) == \
        4 * sum(not m.startswith(("File: ", "Summary: ")) for m in alone.messages)
