// The unit that the precompiled header of the tests is made for; it holds nothing of its own.
