"""trelvo.index: the station-day rows of an index that trelvo_archive wrote, against what the
sqlite3 command line reads from it."""
import json
import os
import shutil
import subprocess

import numpy as np
import pytest

import trelvo

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "..", "examples", "2014")
TOOL = os.path.join(os.getcwd(), "..", "trelvo_archive", "trelvo_archive")


@pytest.fixture
def indexed(tmp_path):
    if not os.access(TOOL, os.X_OK):
        pytest.skip("trelvo_archive is not built")
    root = str(tmp_path / "2014")
    shutil.copytree(SAMPLES, root)
    subprocess.run([TOOL, "--index", root], check=True, capture_output=True)
    return root


def test_rows_are_the_metrics_the_sqlite3_command_line_reads(indexed):
    got = trelvo.index(indexed)
    want = json.loads(subprocess.run(
        ["sqlite3", "-readonly", "-json", os.path.join(indexed, ".trelvo-index.sqlite"),
         "SELECT * FROM metrics ORDER BY day, station, channel"],
        check=True, capture_output=True, text=True).stdout)
    assert len(got) == len(want) == 3
    rows = got.to_records(index=False) if hasattr(got, "to_records") else got
    for row, ref in zip(rows, want):
        assert row["station"] == ref["station"] and row["channel"] == ref["channel"]
        assert row["day"] == np.datetime64("2014-08-19")
        assert row["files"] == 4 and row["status"] == "ok"
        for name in ("percent_availability", "num_gaps", "sample_mean", "sample_unique",
                     "num_spikes"):
            assert row[name] == ref[name]


def test_a_missing_index_raises(tmp_path):
    with pytest.raises(trelvo.TrelvoError, match="no index"):
        trelvo.index(str(tmp_path))
