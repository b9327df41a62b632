"""The README's first command runs the quickstart; it must keep working."""
import os
import pathlib
import subprocess
import sys

QUICKSTART = pathlib.Path(__file__).resolve().parents[1] / "examples" / "quickstart.py"


def test_quickstart_runs_end_to_end(tmp_path):
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        # A staged developer build on a relative path must still be found from the scratch folder.
        env["PYTHONPATH"] = os.pathsep.join(str(pathlib.Path(p).resolve()) for p in env["PYTHONPATH"].split(os.pathsep))
    out = subprocess.run(
        [sys.executable, str(QUICKSTART)], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600
    )
    assert out.returncode == 0, out.stderr[-3000:]
    text = out.stdout
    assert "rare pairs island -> species: {'Biscoe': ['Chinstrap'], 'Dream': ['Gentoo']}" in text
    assert "ZKVDD9001E: The values of the island and species features rarely occur together." in text
    assert "archive members: ['accuracy_sentinel.pkl', 'ddm_properties.json']" in text
    assert "builder archive members: ['accuracy_sentinel.pkl', 'ddm_properties.json', 'data_drift_constraints.json']" in text
    assert "vantor user: iam_id=u-9 name=Ben account=u-9" in text
    assert "violated value_band_rule ['body_mass_g']: rows [1]" in text
    assert "violated label_share_rule ['island']: rows [2]" in text
    assert "violated pair_cooccurrence_rule ['island', 'species']: rows [4]" in text
    assert "rows breaking any rule: [1, 2, 4]" in text
    assert "proxies of sex: " in text and "minority group female: " in text
    assert list(tmp_path.iterdir()) == []
