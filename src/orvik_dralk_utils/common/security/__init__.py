"""Token authentication and credentials."""
