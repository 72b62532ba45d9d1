"""Framework of the end-to-end tests."""
