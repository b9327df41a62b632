"""orvik_dralk_utils"""
