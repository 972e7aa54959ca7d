// Stands in for the page when the page's sources are absent.
document.body.dataset.ready = "yes";
