"""orvik_dralk_utils.drift"""
