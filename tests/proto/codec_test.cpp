// cases for codec
