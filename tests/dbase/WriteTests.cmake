# Writing tests.
