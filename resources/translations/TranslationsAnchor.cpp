// Gives the translation resource a library to live in.
