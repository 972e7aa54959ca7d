import "./style.css";
import { startPage } from "./app";
import { getBridge } from "./bridge";
import { manifest } from "./manifest";

const root = document.getElementById("app");
if (root) startPage(root, manifest, getBridge());
