import{c as o}from"./core-Ef_5-678.js";document.getElementById("root").textContent=o;
