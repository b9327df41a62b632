"""service.core.constraints"""
