function broken( {
  var s = "unterminated
  /* open comment
