// How the program reaches the raw pages of bench/query-bench.sh (../raw/index.html, sizes.html),
// served to it from a game folder beside this file: post(text) -> Promise(reply), the same round
// trip as ../raw/post.js gives the raw program, through the page's query function. A failed
// query rejects with its code and message; the program has no echo (post.echoes is false).
const post = (function () {
  'use strict';
  const query = (text) => new Promise((resolve, reject) => window.cefQuery({
    request: text,
    onSuccess: resolve,
    onFailure: (code, message) => reject(new Error(code + ' ' + message)),
  }));
  query.echoes = false;
  return query;
})();
