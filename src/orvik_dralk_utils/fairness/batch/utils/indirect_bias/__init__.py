"""orvik_dralk_utils.fairness.batch.utils.indirect_bias"""
