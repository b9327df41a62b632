"""service.core"""
