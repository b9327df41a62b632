"""orvik_dralk_utils.fairness"""
