// Says so once it runs: the page's policy must let no worker start.
postMessage('started');
