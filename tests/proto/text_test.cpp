// cases for text
