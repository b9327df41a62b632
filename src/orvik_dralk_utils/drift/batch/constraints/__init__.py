"""orvik_dralk_utils.drift.batch.constraints"""
