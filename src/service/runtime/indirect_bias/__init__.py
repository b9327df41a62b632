"""indirect_bias"""
