# Reading tests.
