// cases for registry
