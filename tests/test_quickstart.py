"""The README's first command runs the quickstart; it must keep working."""
import pathlib
import subprocess
import sys

QUICKSTART = pathlib.Path(__file__).resolve().parents[1] / "examples" / "quickstart.py"


def test_quickstart_runs_end_to_end(tmp_path):
    out = subprocess.run(
        [sys.executable, str(QUICKSTART)], cwd=tmp_path, capture_output=True, text=True, timeout=600
    )
    assert out.returncode == 0, out.stderr[-3000:]
    text = out.stdout
    assert "rare pairs island -> species: {'Biscoe': ['Chinstrap'], 'Dream': ['Gentoo']}" in text
    assert "ZKVDD9001E: The values of the island and species features rarely occur together." in text
    assert "archive members: ['accuracy_sentinel.pkl', 'ddm_properties.json']" in text
    assert list(tmp_path.iterdir()) == []
