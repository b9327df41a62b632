"""service.core.entity"""
