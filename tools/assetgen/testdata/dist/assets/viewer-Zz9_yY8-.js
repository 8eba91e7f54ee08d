document.title+=" viewer";
