// filled in by the text_translations work
