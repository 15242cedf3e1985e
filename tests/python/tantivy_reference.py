"""The analyzer the reference engine needs to match ours: simple tokenizer, lower-casing, the
33 English stop words and the English stemmer. Shared by the BM25 tests and benchmark."""

STOP_WORDS = ["a", "an", "and", "are", "as", "at", "be", "but", "by", "for", "if", "in", "into", "is", "it",
              "no", "not", "of", "on", "or", "such", "that", "the", "their", "then", "there", "these", "they",
              "this", "to", "was", "will", "with"]


def tantivy_analyzer(tantivy):
    """A tantivy TextAnalyzer equivalent to our analyzer chain."""
    return (tantivy.TextAnalyzerBuilder(tantivy.Tokenizer.simple())
            .filter(tantivy.Filter.lowercase())
            .filter(tantivy.Filter.custom_stopword(STOP_WORDS))
            .filter(tantivy.Filter.stemmer("english"))
            .build())
